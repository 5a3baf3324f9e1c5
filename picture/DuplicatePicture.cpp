// A plain bitmap copy of a picture that cannot be locked directly, drawn without its mask.
#include "host/HostEntryPoints.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"
#include "plugin/PluginState.h"

namespace quillmark {
namespace {

// Makes a new picture of the same size and draws the original into it, so that the pixels can be
// read from the copy. An original with an alpha channel is drawn into a copy that has one too;
// otherwise its mask is taken off for the drawing and put back afterwards, which briefly changes
// the caller's picture. The result is a new reference for the caller to release, or nil when the
// size is unusable, the copy cannot be made or nothing was drawn.
constexpr char kMaskGetter[] = "Mask(create As Boolean = True) As Picture";
constexpr char kMaskSetter[] = "Mask(assigns newMask As Picture)";
using MaskGetterFn = REALpictureStruct (*)(REALobject, RBBoolean);
using MaskSetterFn = void (*)(REALobject, REALpictureStruct);

// The picture's mask without creating one, with one reference for the caller, or nil.
REALpictureStruct GetMask(REALpictureStruct picture) {
  QM_LOG("%s%s %p", "MyREALGetPictureMask", (void*)picture);
  // Hosts above 2020.0 are asked through the Mask getter with create set to 0, so that asking does
  // not add a mask. Version 2020.0 itself, and hosts where the getter is not found, use the older
  // call below.
  if (rbversion > 2020.0) {
    if (const REALproc getter = REALLoadObjectMethod(picture, kMaskGetter)) {
      return reinterpret_cast<MaskGetterFn>(getter)(picture, 0);
    }
    QM_LOG("%s%s", "No Mask function!?");
  }
  return REALGetPictureMask(picture, false);
}

// A nil mask removes the current one. Without a setter in the host the picture is left as it is.
void SetMask(REALpictureStruct picture, REALpictureStruct mask) {
  if (const REALproc setter = REALLoadObjectMethod(picture, kMaskSetter)) {
    reinterpret_cast<MaskSetterFn>(setter)(picture, mask);
  }
}

}  // namespace

REALpictureStruct DuplicatePictureWithoutMaskOrAlpha(REALpictureStruct picture) {
  QM_LOG("%s%s %p", "DuplicatePictureWithoutMaskOrAlpha", (void*)picture);
  if (picture == nullptr) return nullptr;
  RBInteger width = 0;
  RBInteger height = 0;
  // A failed read counts as 0, which the size test below turns into a nil result.
  if (!REALGetPropValueInteger(picture, "Width", &width)) width = 0;
  if (!REALGetPropValueInteger(picture, "Height", &height)) height = 0;
  QM_LOG("%s%s %p", "DuplicatePictureWithoutMaskOrAlpha", (void*)picture);
  if (width < 1 || height < 1) return nullptr;

  QM_LOG("%s%s %p", "PictureHasAlphaChannel", (void*)picture);
  RBBoolean alpha = 0;
  const bool alphaKnown = REALGetPropValueBoolean(picture, "HasAlphaChannel", &alpha);

  REALpictureStruct copy = nullptr;
  bool drawn = false;
  if (alphaKnown && alpha != 0) {
    copy = NewPictureWithAlphaChannel(width, height);
    if (copy == nullptr) return nullptr;
    drawn = GraphicsDrawPicture(copy, picture, 0, 0, width, height, 0, 0, width, height);
  } else {
    if (!alphaKnown) QM_LOG("%s%s", "HasAlphaChannel property not found.");
    const REALpictureStruct mask = GetMask(picture);
    // With the mask still attached, the host's drawing could apply it to the copy. No return may
    // be added between here and the restore below, or the caller's picture would lose its mask.
    if (mask != nullptr) SetMask(picture, nullptr);
    copy = MyREALNewPicture(width, height, 32);
    if (copy != nullptr) {
      drawn = GraphicsDrawPicture(copy, picture, 0, 0, width, height, 0, 0, width, height);
    }
    if (mask != nullptr) {
      // Restored even when the copy could not be made. The reference from GetMask is released only
      // afterwards, so the mask stays alive while it is detached.
      SetMask(picture, mask);
      REALUnlockObject(mask);
    }
    if (copy == nullptr) return nullptr;
  }
  // A copy that nothing was drawn into holds the host's blank pixels, not the picture's.
  if (!drawn) {
    REALUnlockObject(copy);
    return nullptr;
  }

  RBInteger vertical = 0;
  RBInteger horizontal = 0;
  // Both are read, whatever the first read gives.
  const bool verticalRead = REALGetPropValueInteger(picture, "VerticalResolution", &vertical);
  const bool horizontalRead = REALGetPropValueInteger(picture, "HorizontalResolution", &horizontal);
  // Both values are needed: 144 by 0, or one failed read, leaves the copy at the resolution it was
  // created with.
  if (verticalRead && horizontalRead && vertical > 0 && horizontal > 0) {
    REALSetPropValueInteger(copy, "VerticalResolution", vertical);
    REALSetPropValueInteger(copy, "HorizontalResolution", horizontal);
    QM_LOG("%s%s %lld, %lld", "set resoluton to", (long long)horizontal, (long long)vertical);
  }
  return copy;
}

}  // namespace quillmark
