// The plug-in's record declarations against the offsets this host reads them at, field by
// field, for the target the tests run on.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "host/HostRecords.h"
#include "simhost/HostInterface.h"
#include "simhost/RecordLayouts.h"

namespace {

using namespace simhost::records;

// One line of a layout comparison: what the compiler made of the plug-in's member, and which entry
// of the host's layout it must agree with. Offsets and sizes are in bytes.
struct FieldCheck {
  const char* member;
  size_t pluginOffset, pluginSize;
  size_t field;  // index into the host's layout
};

// Takes the offset, the size and the printed name from one member token, so the three cannot drift
// apart. Record must be a complete type, and field an enumerator of the host's layout, which the
// cast turns into an index.
#define QM_FIELD(Record, member, field)                                      \
  FieldCheck {                                                               \
#member, offsetof(Record, member), sizeof(Record::member), size_t(field) \
  }

// Every field of the host's layout is matched, in order, by the plug-in's member of that place.
template <class HostRecord>
void ExpectSameLayout(const char* name, size_t pluginSize, const std::vector<FieldCheck>& fields) {
  // The trace puts the record's name on each failure below; the messages themselves name only the
  // member.
  SCOPED_TRACE(name);
  constexpr auto layout = kLayout<HostRecord>;
  // Stops here on a wrong count. Together with the order check in the loop, an equal count means
  // that each host field is listed exactly once, so a field added to the host's layout fails until
  // its member is listed too.
  ASSERT_EQ(fields.size(), layout.kFields) << "every field of the host's layout is checked";
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldCheck& f = fields[i];
    // Checked apart from the offsets, so that a mistake in the test's own list reads differently
    // from a real layout mismatch. The lookups below use f.field and not i, so a misplaced line is
    // still compared with its own field.
    EXPECT_EQ(f.field, i) << f.member << " listed out of order";
    EXPECT_EQ(f.pluginOffset, layout.offset[f.field]) << f.member << ": offset";
    EXPECT_EQ(f.pluginSize, layout.width[f.field]) << f.member << ": size";
  }
  // Equal fields do not settle the size: padding at the end or a further plug-in member would pass
  // the loop. The size matters because these records are also laid out in arrays, where it is the
  // step from one element to the next.
  EXPECT_EQ(pluginSize, layout.size) << "record size";
}

// These three records are the elements of lists that other records point to. An error in size
// would leave the first element readable and shift the ones after it: with 48-byte method records,
// the second one must start at byte 48.
TEST(RecordLayout, AttributeMethodAndProperty) {
  using A = Attribute;
  ExpectSameLayout<A>(
      "REALattribute", sizeof(REALattribute),
      {QM_FIELD(REALattribute, name, A::kName), QM_FIELD(REALattribute, value, A::kValue)});
  using M = Method;
  ExpectSameLayout<M>("REALmethodDefinition", sizeof(REALmethodDefinition),
                      {QM_FIELD(REALmethodDefinition, function, M::kFunction),
                       QM_FIELD(REALmethodDefinition, setterFunction, M::kSetter),
                       QM_FIELD(REALmethodDefinition, declaration, M::kDeclaration),
                       QM_FIELD(REALmethodDefinition, mFlags, M::kFlags),
                       QM_FIELD(REALmethodDefinition, attributeCount, M::kAttributeCount),
                       QM_FIELD(REALmethodDefinition, attributes, M::kAttributes)});
  using P = Property;
  // The getter and setter sit between flags and param here, whereas the method record begins with
  // its function and setter, so the two lists cannot be modelled on each other.
  ExpectSameLayout<P>(
      "REALproperty", sizeof(REALproperty),
      {QM_FIELD(REALproperty, group, P::kGroup), QM_FIELD(REALproperty, name, P::kName),
       QM_FIELD(REALproperty, type, P::kType), QM_FIELD(REALproperty, flags, P::kFlags),
       QM_FIELD(REALproperty, getter, P::kGetter), QM_FIELD(REALproperty, setter, P::kSetter),
       QM_FIELD(REALproperty, param, P::kParam), QM_FIELD(REALproperty, editor, P::kEditor),
       QM_FIELD(REALproperty, enumCount, P::kEnumCount),
       QM_FIELD(REALproperty, enumEntries, P::kEnumEntries),
       QM_FIELD(REALproperty, attributeCount, P::kAttributeCount),
       QM_FIELD(REALproperty, attributes, P::kAttributes)});
}

// Most lists in this record are a pointer followed by its count, but interfaces has no count
// beside it. Properties come before methods here, the other way round from the module record, so
// the order has to be kept separately for each.
TEST(RecordLayout, ClassExtension) {
  using C = ClassExtension;
  using R = REALclassDefinition;
  // The aliases keep the pairs readable: R is the plug-in's record and C the host's list of
  // fields. Each line must pair the two for the same place, since offset and width are both looked
  // up through the C value.
  ExpectSameLayout<C>("REALclassDefinition", sizeof(R),
                      {QM_FIELD(R, version, C::kVersion),
                       QM_FIELD(R, name, C::kName),
                       QM_FIELD(R, superName, C::kSuperName),
                       QM_FIELD(R, dataSize, C::kDataSize),
                       QM_FIELD(R, forSystemUse, C::kForSystemUse),
                       QM_FIELD(R, constructor, C::kConstructor),
                       QM_FIELD(R, destructor, C::kDestructor),
                       QM_FIELD(R, properties, C::kProperties),
                       QM_FIELD(R, propertyCount, C::kPropertyCount),
                       QM_FIELD(R, methods, C::kMethods),
                       QM_FIELD(R, methodCount, C::kMethodCount),
                       QM_FIELD(R, events, C::kEvents),
                       QM_FIELD(R, eventCount, C::kEventCount),
                       QM_FIELD(R, eventInstances, C::kEventInstances),
                       QM_FIELD(R, eventInstanceCount, C::kEventInstanceCount),
                       QM_FIELD(R, interfaces, C::kInterfaces),
                       QM_FIELD(R, attributes, C::kAttributes),
                       QM_FIELD(R, attributeCount, C::kAttributeCount),
                       QM_FIELD(R, constants, C::kConstants),
                       QM_FIELD(R, constantCount, C::kConstantCount),
                       QM_FIELD(R, mFlags, C::kFlags),
                       QM_FIELD(R, sharedProperties, C::kSharedProperties),
                       QM_FIELD(R, sharedPropertyCount, C::kSharedPropertyCount),
                       QM_FIELD(R, sharedMethods, C::kSharedMethods),
                       QM_FIELD(R, sharedMethodCount, C::kSharedMethodCount),
                       QM_FIELD(R, delegates, C::kDelegates),
                       QM_FIELD(R, delegateCount, C::kDelegateCount),
                       QM_FIELD(R, enums, C::kEnums),
                       QM_FIELD(R, enumCount, C::kEnumCount)});
}

// The counterpart for modules. Unlike the class record it has a single list each for methods and
// properties, with none marked as shared, and its interfaces do come with a count. A list swapped
// with its count is caught by the offsets, even on a target where both have the same width.
TEST(RecordLayout, Module) {
  using M = Module;
  using R = REALmoduleDefinition;
  ExpectSameLayout<M>("REALmoduleDefinition", sizeof(R),
                      {QM_FIELD(R, version, M::kVersion),
                       QM_FIELD(R, name, M::kName),
                       QM_FIELD(R, methods, M::kMethods),
                       QM_FIELD(R, methodCount, M::kMethodCount),
                       QM_FIELD(R, constants, M::kConstants),
                       QM_FIELD(R, constantCount, M::kConstantCount),
                       QM_FIELD(R, properties, M::kProperties),
                       QM_FIELD(R, propertyCount, M::kPropertyCount),
                       QM_FIELD(R, structures, M::kStructures),
                       QM_FIELD(R, structureCount, M::kStructureCount),
                       QM_FIELD(R, enums, M::kEnums),
                       QM_FIELD(R, enumCount, M::kEnumCount),
                       QM_FIELD(R, attributes, M::kAttributes),
                       QM_FIELD(R, attributeCount, M::kAttributeCount),
                       QM_FIELD(R, delegates, M::kDelegates),
                       QM_FIELD(R, delegateCount, M::kDelegateCount),
                       QM_FIELD(R, classes, M::kClasses),
                       QM_FIELD(R, classCount, M::kClassCount),
                       QM_FIELD(R, interfaces, M::kInterfaces),
                       QM_FIELD(R, interfaceCount, M::kInterfaceCount),
                       QM_FIELD(R, modules, M::kModules),
                       QM_FIELD(R, moduleCount, M::kModuleCount),
                       QM_FIELD(R, controls, M::kControls),
                       QM_FIELD(R, controlCount, M::kControlCount),
                       QM_FIELD(R, mFlags, M::kFlags),
                       QM_FIELD(R, mobileControls, M::kMobileControls),
                       QM_FIELD(R, mobileControlCount, M::kMobileControlCount)});
}

// This record travels the other way: the caller passes its address to the lock entry point and the
// host fills it in. A mismatch here would make the host write over a neighbouring field or past
// the end of the caller's variable.
TEST(RecordLayout, PictureDescription) {
  using D = PictureDescription;
  using R = REALpictureDescription;
  // Members are matched by place, not by name: pictureData stands against kHandle and pictureType
  // against kType.
  ExpectSameLayout<D>("REALpictureDescription", sizeof(R),
                      {QM_FIELD(R, pictureType, D::kType), QM_FIELD(R, pictureData, D::kHandle),
                       QM_FIELD(R, width, D::kWidth), QM_FIELD(R, height, D::kHeight),
                       QM_FIELD(R, depth, D::kDepth), QM_FIELD(R, transparent, D::kTransparent)});
}

// The widths the host's own layout is worked out from.
TEST(RecordLayout, HostWidthsFollowTheTarget) {
  EXPECT_EQ(kLayout<Method>.size, 6 * sizeof(void*));  // 48 on 64-bit targets, 24 on 32-bit
  // Twelve pointer-sized places: 96 bytes on a 64-bit target and 48 on a 32-bit one.
  EXPECT_EQ(kLayout<Property>.size, 12 * sizeof(void*));
  EXPECT_EQ(WidthOf(Kind::Integer), sizeof(void*));
  // The type in the entry points' signatures has to be as wide as the record field of the same
  // kind. The fixture declares newPicture with it, and another width would give that call a
  // different signature.
  EXPECT_EQ(sizeof(simhost::HostInteger), sizeof(void*));
}

}  // namespace
