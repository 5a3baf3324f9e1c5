// Creating host pictures: with an alpha channel through the Picture constructor, or plain.
#include "host/HostEntryPoints.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"
#include "plugin/PluginState.h"

namespace quillmark {
namespace {

// The host finds the constructor by this text and ConstructorFn is how it is then called; the cast
// between them checks nothing, so a changed parameter must change in both.
constexpr char kConstructor[] = "Constructor(width as integer, height as integer)";
using ConstructorFn = void (*)(REALobject, RBInteger, RBInteger);

}  // namespace

REALpictureStruct NewPictureWithAlphaChannel(int64_t width, int64_t height) {
  QM_LOG("%s%s %lld, %lld", "NewPictureWithAlphaChannel", (long long)width, (long long)height);
  QM_LOG("%s%s", "TARGET_COCOA true");
  QM_LOG("%s%s", "SupportsAlphaChannel true");
  // Tested before an instance exists, so a refusal has nothing to release: 0 by 10 returns nil
  // here.
  if (width < 1 || height < 1 || rbversion < 2011.04) return nullptr;

  const REALobject instance = REALnewInstance("Picture");
  if (instance == nullptr) {
    QM_LOG("%s%s", "Failed to allocate picture.");
    return nullptr;
  }
  const REALproc constructor = REALLoadObjectMethod(instance, kConstructor);
  if (constructor == nullptr) {
    QM_LOG("%s%s", "Failed to get picture constructor.");
    REALUnlockObject(instance);  // the unconstructed instance is not handed out
    return nullptr;
  }
  // Runs on the instance made above, whose reference then passes to the caller.
  reinterpret_cast<ConstructorFn>(constructor)(instance, width, height);
  return instance;
}

// Checks no size itself; NewPictureWriter lets only sides from 1 to 32767 through.
REALpictureStruct MyREALNewPicture(int64_t width, int64_t height, int64_t depth) {
  QM_LOG("%s%s %lld, %lld, %lld", "MyREALNewPicture", (long long)width, (long long)height,
         (long long)depth);
  return REALNewPicture(width, height, depth);
}

}  // namespace quillmark
