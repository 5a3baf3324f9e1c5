// Locking a picture's pixels as a bitmap context or as a true-colour GD image.
#include <cstdint>

#include "host/HostEntryPoints.h"
#include "picture/BitmapContextQueries.h"
#include "picture/GdImageView.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"

namespace quillmark {
namespace {

// Locks a picture's pixels for PictureEditor in one of two forms: a bitmap context, with one block
// of memory and a fixed row length, or a GD image, with a table of row pointers. Both paths lock
// the description, check its type and layout, and only then call TakePicture and fill in the
// geometry. On true the description stays locked and NeedPictureUnlock is set; on false it has
// been unlocked again or was never locked. AlphaInfoName also acts as the filter for pixel
// layouts, since a nil name makes the context path refuse the picture.
const char* AlphaInfoName(uint32_t alphaInfo) {
  switch (alphaInfo) {
    case kCGImageAlphaPremultipliedLast:
      return "kCGImageAlphaPremultipliedLast";
    case kCGImageAlphaPremultipliedFirst:
      return "kCGImageAlphaPremultipliedFirst";
    case kCGImageAlphaLast:
      return "kCGImageAlphaLast";
    case kCGImageAlphaFirst:
      return "kCGImageAlphaFirst";
    case kCGImageAlphaNoneSkipLast:
      return "kCGImageAlphaNoneSkipLast";
    case kCGImageAlphaNoneSkipFirst:
      return "kCGImageAlphaNoneSkipFirst";
    default:
      return nullptr;
  }
}

// A property that cannot be read gives 0, the same as one that holds 0.
int64_t ReadInteger(REALpictureStruct picture, const char* name) {
  RBInteger value = 0;
  return REALGetPropValueInteger(picture, name, &value) ? value : 0;
}

}  // namespace

// Reads from the member picture and not from an argument, so both lock paths call it after
// TakePicture.
void PictureEditor::ReadResolutions() {
  verticalResolution = ReadInteger(picture, "VerticalResolution");
  horizontalResolution = ReadInteger(picture, "HorizontalResolution");
}

bool PictureEditor::GetPictureEditorCGBitmapContext(REALpictureStruct pic) {
  QM_LOG("%s%s", "GetPictureEditorCGBitmapContext");
  if (!REALLockPictureDescription(pic, &description, pictureCGBitmapContext)) {
    QM_LOG("%s%s", "REALLockPictureDescription with pictureCGBitmapContext failed.");
    return false;
  }
  QM_LOG("%s%s", "REALLockPictureDescription with pictureCGBitmapContext ok.");
  // Set as soon as the host grants this kind of lock, so it stays set even when a check below
  // refuses the picture.
  IsDesktop.store(true, std::memory_order_relaxed);
  QM_LOG("%s%s %p", "b", description.pictureData);

  if (description.pictureType != pictureCGBitmapContext) {
    QM_LOG("%s%s", "picture type is not pictureCGBitmapContext.");
    REALUnlockPictureDescription(pic);
    return false;
  }
  if (description.pictureData == nullptr) {
    QM_LOG("%s%s", "context ref is nil");
    REALUnlockPictureDescription(pic);
    return false;
  }
  // Without the system's queries the context cannot be read.
  const std::optional<BitmapContextFacts> facts =
      QueryBitmapContext(static_cast<CGContextRef>(description.pictureData));
  if (!facts) {
    REALUnlockPictureDescription(pic);
    return false;
  }
  // Keeps the low three bits, so 0x2006 becomes 6. Of the eight possible values, 0 (no alpha) and
  // 7 (alpha only) have no name in AlphaInfoName and are refused below.
  const uint32_t alpha = facts->alphaInfo & 7;
  QM_LOG("%s%s %lu", "Width", (unsigned long)facts->width);
  QM_LOG("%s%s %lu", "Height", (unsigned long)facts->height);
  QM_LOG("%s%s %lu", "BitsPerComponent", (unsigned long)facts->bitsPerComponent);
  QM_LOG("%s%s %lu", "BitsPerPixel", (unsigned long)facts->bitsPerPixel);
  QM_LOG("%s%s %lu", "BytesPerRow", (unsigned long)facts->bytesPerRow);
  QM_LOG("%s%s %lld", "lMacAlphaInfo", (long long)alpha);
  QM_LOG("%s%s %u", "BitmapInfo", facts->bitmapInfo);

  const char* layout = AlphaInfoName(alpha);
  if (layout == nullptr) {
    REALUnlockPictureDescription(pic);
    return false;
  }
  pixelFormat = alpha;
  QM_LOG("%s%s", layout);

  if (facts->bitsPerPixel != 32) {
    QM_LOG("%s%s", "BitsPerPixel is not 32.");
    REALUnlockPictureDescription(pic);
    return false;
  }
  // No pixel memory, rows shorter than their pixels, or sizes (the whole block included) beyond
  // the target's signed count of bytes would lead the operations outside the context's memory.
  constexpr size_t kMaxBytes = PTRDIFF_MAX;
  // A quarter of the byte limit, so that a width within it can be multiplied by 4 without
  // overflow.
  constexpr size_t kMaxCount = kMaxBytes / 4;
  // The order matters: width is bounded before width * 4 is computed, and height is tested before
  // it divides. Dividing the limit by the height avoids a product that could overflow. A width of
  // 100 needs rows of at least 400 bytes: 416 with padding passes, 396 is refused.
  if (facts->data == nullptr || facts->width > kMaxCount || facts->height > kMaxCount ||
      facts->bytesPerRow > kMaxCount || facts->bytesPerRow < facts->width * 4 ||
      (facts->height > 0 && facts->bytesPerRow > kMaxBytes / facts->height)) {
    REALUnlockPictureDescription(pic);
    return false;
  }

  // All checks are done by now, and nothing below returns false, so the lock passes to the editor
  // here.
  TakePicture(pic);
  // May be larger than width * 4 when rows are padded, so the next row is found by this value and
  // not by the width.
  rowBytes = static_cast<int64_t>(facts->bytesPerRow);
  NeedPictureUnlock = true;
  base = facts->data;
  row = base;
  bytesPerPixel = 4;
  width = static_cast<int64_t>(facts->width);
  height = static_cast<int64_t>(facts->height);
  x = 0;
  y = 0;
  alphaInfo = alpha;
  ReadResolutions();
  return true;
}

bool PictureEditor::GetPictureEditorGDImagePtr(REALpictureStruct pic) {
  QM_LOG("%s%s", "GetPictureEditorGDImagePtr");
  if (!REALLockPictureDescription(pic, &description, pictureGDImagePtr)) {
    QM_LOG("%s%s", "REALLockPictureDescription with pictureGDImagePtr failed.");
    return false;
  }
  QM_LOG("%s%s", "REALLockPictureDescription with pictureGDImagePtr ok.");
  // Like IsDesktop above, this records the kind of lock the host granted, before the image itself
  // is accepted.
  IsConsole.store(true, std::memory_order_relaxed);
  QM_LOG("%s%s %p", "gdImagePtr handle", description.pictureData);

  if (description.pictureType != pictureGDImagePtr || description.pictureData == nullptr) {
    REALUnlockPictureDescription(pic);
    return false;
  }
  // The cast relies on the type and nil tests just above; the record is read in place and stays
  // the host's.
  const GdImageView& image = *static_cast<const GdImageView*>(description.pictureData);
  QM_LOG("%s%s %p", "pixels", (void*)image.pixels);
  QM_LOG("%s%s %d", "sx", image.sx);
  QM_LOG("%s%s %d", "sy", image.sy);
  QM_LOG("%s%s %d", "colorsTotal", image.colorsTotal);
  QM_LOG("%s%s %d", "trueColor", image.trueColor);
  QM_LOG("%s%s %p", "tpixels", (void*)image.tpixels);
  QM_LOG("%s%s %d", "alphaBlendingFlag", image.alphaBlendingFlag);

  // Palette images are refused: the pixel code needs four-byte pixels, and only tpixels has them.
  if (image.pixels != nullptr || image.trueColor == 0 || image.tpixels == nullptr) {
    REALUnlockPictureDescription(pic);
    return false;
  }
  // The row table has sy rows of sx pixels: a description that claims more is not followed.
  if (description.width != image.sx || description.height != image.sy || image.sx < 0 ||
      image.sy < 0) {
    REALUnlockPictureDescription(pic);
    return false;
  }

  TakePicture(pic);
  NeedPictureUnlock = true;
  pixelFormat = kGdPixelFormat;
  x = 0;
  y = 0;
  // The length of one row's pixels, 2560 bytes for a width of 640. GD allocates rows separately,
  // so adding it to a row's address need not give the next row; rowTable does.
  rowBytes = static_cast<int64_t>(description.width) * 4;
  bytesPerPixel = 4;
  width = description.width;
  height = description.height;
  rowTable = reinterpret_cast<uint8_t**>(image.tpixels);
  // An image of height 0 has no first entry to read, so base and row are nil then.
  base = height > 0 ? rowTable[0] : nullptr;
  row = base;
  alphaInfo = 6;
  ReadResolutions();
  QM_LOG("%s%s %p", "tpixels", (void*)rowTable);
  QM_LOG("%s%s %p", "base", (void*)row);
  return true;
}

}  // namespace quillmark
