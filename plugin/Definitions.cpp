/*
 * Fills the tables that tell the host which functions stand behind the picture methods and the
 * Debugging property. Each function is paired with a declaration text and stored with its type
 * cast away; the class record points to the method table, and the property record to its
 * attribute.
 */
#include "plugin/Definitions.h"

#include "operations/Operations.h"
#include "plugin/Debugging.h"

namespace quillmark {
namespace {
// The cast drops the signature, so nothing checks a function against its declaration text; change
// both together.
template <typename Fn>
REALproc Proc(Fn* function) {
  return reinterpret_cast<REALproc>(function);
}
}  // namespace

REALmethodDefinition pictureMethods[kPictureMethodCount] = {
    {Proc(&HashZRV), nullptr, "HashZRV as UInt32", 0x40000, 0, nullptr},
    {Proc(&GrayScaleZRV), nullptr, "GrayScaleZRV(mode as integer) as picture", 0x40000, 0, nullptr},
    {Proc(&GrayScaleInlineZRV), nullptr, "GrayScale2ZRV(mode as integer) as boolean", 0x40000, 0,
     nullptr},
    {Proc(&CompareZRV), nullptr, "CompareZRV(other as picture, threshold as integer) as double",
     0x40000, 0, nullptr},
    {Proc(&CompareBrightnessZRV), nullptr,
     "CompareBrightnessZRV(other as picture, mode as integer, threshold as integer) as double",
     0x40000, 0, nullptr},
};

REALclassDefinition pictureClass = [] {
  REALclassDefinition c{};
  c.name = "Picture";
  c.methods = pictureMethods;
  c.methodCount = kPictureMethodCount;
  c.mFlags = 0x40000;
  return c;
}();

REALattribute DebuggingHiddenAttributes[1] = {{"Hidden", ""}};

REALproperty DebuggingSharedProperties[1] = {[] {
  REALproperty p{};
  p.name = "Debugging";
  p.type = "Boolean";
  p.flags = 0x26;
  p.getter = Proc(&getDebugging);
  p.setter = Proc(&setDebugging);
  // Must match the length of DebuggingHiddenAttributes.
  p.attributeCount = 1;
  p.attributes = DebuggingHiddenAttributes;
  return p;
}()};

}  // namespace quillmark
