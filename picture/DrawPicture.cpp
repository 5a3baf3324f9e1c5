// Drawing one picture into another through the host, or copying rows between two GD images.
#include <cstring>

#include "host/HostEntryPoints.h"
#include "picture/GdImageView.h"
#include "picture/PictureEditor.h"
#include "plugin/Log.h"
#include "plugin/PluginState.h"

namespace quillmark {
namespace {

// Draws one picture into another with the host's own DrawPicture method, and falls back to copying
// pixel rows when the source is nil or the method cannot be loaded. GraphicsDrawPicture takes the
// destination's Graphics object, chooses the signature by host version and calls it; OwnCopy
// handles the fallback for two true-colour GD images of equal size. Host references and
// description locks sit in small guard objects, so each early return releases what was taken. The
// host method returns nothing, so true means that it was called or that OwnCopy finished, not that
// the host confirmed a drawing.
constexpr char kDrawPictureDouble[] =
    "DrawPicture(Image as Picture, x as Double, y as Double, w as Double, h as Double, "
    "sx as Double = 0, sy as Double = 0, sw as Double = -10000, sh as Double = -10000)";
// The parameter types here must agree with DrawPictureIntegerFn below, as the loaded pointer is
// cast to it unchecked. The declared defaults play no part, since the call passes all eight
// numbers.
constexpr char kDrawPictureInteger[] =
    "DrawPicture(Image as Picture, x as Integer, y as Integer, w as Integer, h as Integer, "
    "sx as Integer = 0, sy as Integer = 0, sw as Integer = -10000, sh as Integer = -10000)";
using DrawPictureDoubleFn = void (*)(REALgraphics, REALpictureStruct, double, double, double,
                                     double, double, double, double, double);
using DrawPictureIntegerFn = void (*)(REALgraphics, REALpictureStruct, RBInteger, RBInteger,
                                      RBInteger, RBInteger, RBInteger, RBInteger, RBInteger,
                                      RBInteger);

// Drops the Graphics object on every way out.
class GraphicsReference {
 public:
  explicit GraphicsReference(REALgraphics graphics) : graphics_(graphics) {}
  ~GraphicsReference() { REALUnlockObject(graphics_); }
  // The guard takes over a reference that the caller already holds, without adding one; a copy
  // would unlock the same object twice.
  GraphicsReference(const GraphicsReference&) = delete;
  GraphicsReference& operator=(const GraphicsReference&) = delete;

 private:
  REALgraphics graphics_;
};

// The source's description lock, released when the copy is left.
class SourceLock {
 public:
  // To be built only after the lock has succeeded, because the destructor unlocks without a test.
  explicit SourceLock(REALpictureStruct picture) : picture_(picture) {}
  ~SourceLock() { REALUnlockPictureDescription(picture_); }
  SourceLock(const SourceLock&) = delete;
  SourceLock& operator=(const SourceLock&) = delete;

 private:
  REALpictureStruct picture_;
};

// The destination's side: its description lock when taken, then its cache, cleared either way.
class DestinationLock {
 public:
  // Unlike SourceLock, this is built before the lock's result is tested, so the result is passed
  // in and decides whether the destructor unlocks.
  DestinationLock(REALpictureStruct picture, bool locked) : picture_(picture), locked_(locked) {}
  ~DestinationLock() {
    if (locked_) REALUnlockPictureDescription(picture_);
    REALPictureClearCache(picture_);
  }
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;

 private:
  REALpictureStruct picture_;
  bool locked_;
};

// Goes by the two row tables and not by the trueColor field: palette rows must be absent and
// true-colour rows present, since the copy reads only tpixels.
bool IsTrueColour(const GdImageView* image) {
  return image != nullptr && image->pixels == nullptr && image->tpixels != nullptr;
}

// Whole rows from the top left corner: a rectangle with another origin copies nothing.
// True when the rows were copied.
bool OwnCopy(REALpictureStruct destpic, REALpictureStruct sourcepic, int64_t x, int64_t y,
             int64_t dw, int64_t dh, int64_t sx, int64_t sy, int64_t sw, int64_t sh) {
  // Copying rows cannot scale, so the source and destination rectangles must have the same size.
  if (destpic == nullptr || sourcepic == nullptr || sw != dw || sh != dh) return false;
  if (x != 0 || y != 0 || sx != 0 || sy != 0) return false;

  REALpictureDescription sourcep{};
  if (!REALLockPictureDescription(sourcepic, &sourcep, pictureGDImagePtr)) {
    QM_LOG("%s%s", "REALLockPictureDescription failed for source picture.");
    return false;
  }
  const SourceLock sourceLock(sourcepic);
  REALpictureDescription destp{};
  const bool destLocked = REALLockPictureDescription(destpic, &destp, pictureGDImagePtr);
  // Declared after sourceLock and so destroyed first: the destination is unlocked and its cache
  // cleared while the source is still locked.
  const DestinationLock destLock(destpic, destLocked);
  if (!destLocked) {
    QM_LOG("%s%s", "REALLockPictureDescription failed for destinatiom picture.");
    return false;
  }

  QM_LOG("%s%s %u", "sourcep.pictureType", sourcep.pictureType);
  QM_LOG("%s%s %d", "sourcep.width", sourcep.width);
  QM_LOG("%s%s %d", "sourcep.height", sourcep.height);
  QM_LOG("%s%s %d", "sourcep.depth", sourcep.depth);
  QM_LOG("%s%s %u", "destp.pictureType", destp.pictureType);
  QM_LOG("%s%s %d", "destp.width", destp.width);
  QM_LOG("%s%s %d", "destp.height", destp.height);
  QM_LOG("%s%s %d", "destp.depth", destp.depth);

  // Only a GD image's handle is a gdImage.
  if (sourcep.pictureType != pictureGDImagePtr || destp.pictureType != pictureGDImagePtr)
    return false;
  const auto* source = static_cast<const GdImageView*>(sourcep.pictureData);
  const auto* dest = static_cast<const GdImageView*>(destp.pictureData);
  // Equal sizes let one row count and one row length serve both images, so neither row table is
  // read past its end.
  if (!IsTrueColour(source) || !IsTrueColour(dest) || source->sx != dest->sx ||
      source->sy != dest->sy) {
    return false;
  }
  // Four bytes per pixel: a width of 100 gives 400 bytes. A negative width gives 0 here, where a
  // plain cast to size_t would give a huge length.
  const size_t rowSize = source->sx > 0 ? static_cast<size_t>(source->sx) * 4 : 0;
  for (int r = 0; r < source->sy; ++r) {
    const int* from = source->tpixels[r];
    int* to = dest->tpixels[r];
    // A missing row on either side is skipped, and so is a row shared by both images, as when a
    // picture is drawn into itself. memmove also allows rows that partly overlap.
    if (from != nullptr && to != nullptr && from != to) std::memmove(to, from, rowSize);
  }
  QM_LOG("%s%s", "copied");
  return true;
}

}  // namespace

bool GraphicsDrawPicture(REALpictureStruct destpic, REALpictureStruct sourcepic, int64_t x,
                         int64_t y, int64_t dw, int64_t dh, int64_t sx, int64_t sy, int64_t sw,
                         int64_t sh) {
  QM_LOG("%s%s %p, %p", "GraphicsDrawPicture", (void*)destpic, (void*)sourcepic);
  // No destination, no Graphics object: the host is not asked about a nil picture.
  const REALgraphics graphics = destpic ? REALGetPictureGraphics(destpic) : nullptr;
  // This failure returns at once and does not try OwnCopy, so even the fallback requires a
  // Graphics object.
  if (graphics == nullptr) {
    QM_LOG("%s%s", "Failed to get graphics.");
    return false;
  }
  const GraphicsReference graphicsReference(graphics);

  QM_LOG("%s%s", "GraphicsDrawPicture");
  QM_LOG("%s%s %lld, %lld, %lld, %lld", "dest rectangle", (long long)x, (long long)y, (long long)dw,
         (long long)dh);
  QM_LOG("%s%s %lld, %lld, %lld, %lld", "source rectangle", (long long)sx, (long long)sy,
         (long long)sw, (long long)sh);
  QM_LOG("%s%s %p", "dest", (void*)graphics);
  QM_LOG("%s%s %p", "destpic", (void*)destpic);
  QM_LOG("%s%s %p", "pic", (void*)sourcepic);

  // A nil source never reaches the host; it goes on to OwnCopy, which rejects it and returns
  // false.
  if (sourcepic != nullptr) {
    QM_LOG("%s%s %f", "RealbasicVersion", rbversion);
    // The version selects one signature and the other is not tried: if a 2018.02 host lacks the
    // Double method, control goes to OwnCopy and not to the Integer one. Coordinates converted to
    // double stay exact up to 2^53.
    if (rbversion >= 2018.02) {
      if (const REALproc draw = REALLoadObjectMethod(graphics, kDrawPictureDouble)) {
        reinterpret_cast<DrawPictureDoubleFn>(draw)(
            graphics, sourcepic, static_cast<double>(x), static_cast<double>(y),
            static_cast<double>(dw), static_cast<double>(dh), static_cast<double>(sx),
            static_cast<double>(sy), static_cast<double>(sw), static_cast<double>(sh));
        return true;
      }
    } else if (const REALproc draw = REALLoadObjectMethod(graphics, kDrawPictureInteger)) {
      reinterpret_cast<DrawPictureIntegerFn>(draw)(graphics, sourcepic, x, y, dw, dh, sx, sy, sw,
                                                   sh);
      return true;
    }
    QM_LOG("%s%s", "Failed to get DrawPicture function.");
  }

  QM_LOG("%s%s", "drawpicture failes?");
  QM_LOG("%s%s", "OwnCopy");
  QM_LOG("%s%s %p", "destpic", (void*)destpic);
  QM_LOG("%s%s %p", "sourcepic", (void*)sourcepic);
  QM_LOG("%s%s %lld", "x", (long long)x);
  QM_LOG("%s%s %lld", "y", (long long)y);
  QM_LOG("%s%s %lld", "dw", (long long)dw);
  QM_LOG("%s%s %lld", "dh", (long long)dh);
  QM_LOG("%s%s %lld", "sx", (long long)sx);
  QM_LOG("%s%s %lld", "sy", (long long)sy);
  QM_LOG("%s%s %lld", "sw", (long long)sw);
  QM_LOG("%s%s %lld", "sh", (long long)sh);
  // The Graphics reference is still held while OwnCopy runs, as its guard is destroyed only after
  // the result has been computed.
  return OwnCopy(destpic, sourcepic, x, y, dw, dh, sx, sy, sw, sh);
}

}  // namespace quillmark
