// Graphics objects of pictures and their DrawPicture methods: the source rectangle copied
// onto the target's, nearest-neighbour, converted to the target's layout, without blending.
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "simhost/Pictures.h"

namespace simhost {

namespace {

constexpr int64_t kWholeSide = -10000;  // DrawPicture's default source width and height

struct HostGraphics : GraphicsObject {
  void ReleaseResources() override {
    PictureObject* picture = target;
    target = nullptr;
    if (picture && !picture->freed) DropReference(picture, "graphics release");
  }
};

bool Hides(const PictureObject& mask, int64_t x, int64_t y) {
  Rgba c = Straight(ReadPixel(mask, x, y));
  return (c.r + c.g + c.b) / 3 >= 128;
}

bool SameLayout(const PictureObject& a, const PictureObject& b) {
  if (a.storage != b.storage) return false;
  if (a.storage == Storage::Gd) return true;
  return a.storage == Storage::Bitmap && a.bitmap.alphaInfo == b.bitmap.alphaInfo &&
         a.bitmap.bitsPerPixel == b.bitmap.bitsPerPixel;
}

// floor(a * b / c), exact for any 64-bit a, b and c > 0 whose quotient fits in 64 bits: the
// product in two 64-bit halves, divided a bit at a time.
uint64_t MultiplyDivide(uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32, bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
  const uint64_t ll = aLow * bLow, lh = aLow * bHigh, hl = aHigh * bLow, hh = aHigh * bHigh;
  const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  const uint64_t low = (ll & 0xFFFFFFFFu) | (middle << 32);
  const uint64_t high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
  uint64_t quotient = 0, remainder = 0;
  for (int bit = 127; bit >= 0; --bit) {
    const bool carry = (remainder >> 63) != 0;  // the shifted remainder has 65 bits
    remainder = remainder << 1 | ((bit >= 64 ? high >> (bit - 64) : low >> bit) & 1);
    quotient <<= 1;
    if (carry || remainder >= c) {
      remainder -= c;
      quotient |= 1;
    }
  }
  return quotient;
}

// Source coordinate for destination offset d (0 <= d < n) of a side of n pixels drawn from m:
// s + floor((2d + 1) m / 2n); -1 (outside every picture) where that leaves the 64-bit range.
int64_t Nearest(int64_t s, int64_t d, int64_t n, int64_t m) {
  const uint64_t offset = MultiplyDivide(2 * uint64_t(d) + 1, uint64_t(m), 2 * uint64_t(n));
  int64_t source;
  if (offset > uint64_t(INT64_MAX) || __builtin_add_overflow(s, int64_t(offset), &source))
    return -1;
  return source;
}

void Draw(Handle graphics, Handle source, int64_t x, int64_t y, int64_t w, int64_t h, int64_t sx,
          int64_t sy, int64_t sw, int64_t sh) {
  std::lock_guard lock(CurrentState().mutex);
  Object* object = LookUpObject(graphics, "DrawPicture");
  if (!object) return;
  if (object->type != ObjectType::Graphics) {
    RecordError("DrawPicture called on picture (" + object->label + "), no Graphics object");
    return;
  }
  if (!source) {
    RecordError("DrawPicture with a nil picture");
    return;
  }
  PictureObject* picture = LookUpPicture(source, "DrawPicture");
  PictureObject* target = static_cast<GraphicsObject*>(object)->target;
  if (!picture || !target || !picture->constructed || !target->constructed) return;
  if (sw == kWholeSide) sw = picture->width - sx;
  if (sh == kWholeSide) sh = picture->height - sy;
  DrawInto(*target, *picture, x, y, w, h, sx, sy, sw, sh);
}

bool ToInteger(double v, int64_t& out) {
  if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return false;
  out = std::llround(v);
  return true;
}

void DrawPictureDoubles(Handle graphics, Handle source, double x, double y, double w, double h,
                        double sx, double sy, double sw, double sh) {
  int64_t v[8];
  const double in[8] = {x, y, w, h, sx, sy, sw, sh};
  for (int i = 0; i < 8; ++i)
    if (!ToInteger(in[i], v[i])) return;  // nothing to draw
  Draw(graphics, source, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

void DrawPictureIntegers(Handle graphics, Handle source, HostInteger x, HostInteger y,
                         HostInteger w, HostInteger h, HostInteger sx, HostInteger sy,
                         HostInteger sw, HostInteger sh) {
  Draw(graphics, source, x, y, w, h, sx, sy, sw, sh);
}

}  // namespace

void DrawInto(PictureObject& target, PictureObject& source, int64_t x, int64_t y, int64_t w,
              int64_t h, int64_t sx, int64_t sy, int64_t sw, int64_t sh) {
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
  // Destination offsets that land inside the target.
  int64_t dx0 = std::max<int64_t>(0, -x), dx1 = std::min<int64_t>(w, target.width - x);
  int64_t dy0 = std::max<int64_t>(0, -y), dy1 = std::min<int64_t>(h, target.height - y);
  if (dx0 >= dx1 || dy0 >= dy1) return;
  const PictureObject* mask = source.mask;
  if (mask && (mask->width != source.width || mask->height != source.height)) mask = nullptr;

  if (!mask && &target != &source && sw == w && sh == h && SameLayout(target, source)) {
    dx0 = std::max(dx0, -sx), dx1 = std::min(dx1, source.width - sx);
    if (dx0 >= dx1) return;
    size_t bytesPerPixel = target.storage == Storage::Bitmap ? target.bitmap.bitsPerPixel / 8 : 4;
    for (int64_t d = dy0; d < dy1; ++d) {
      if (sy + d < 0 || sy + d >= source.height) continue;
      std::memcpy(RealRow(target, y + d) + (x + dx0) * bytesPerPixel,
                  RealRow(source, sy + d) + (sx + dx0) * bytesPerPixel,
                  size_t(dx1 - dx0) * bytesPerPixel);
    }
    return;
  }

  // A picture drawn into itself (or into its own mask) reads its old pixels: all are read first.
  bool readFirst = &target == &source || &target == mask;
  struct Move {
    int64_t x, y;
    Pixel pixel;
  };
  std::vector<Move> moves;
  for (int64_t dy = dy0; dy < dy1; ++dy) {
    int64_t from = Nearest(sy, dy, h, sh);
    if (from < 0 || from >= source.height) continue;
    for (int64_t dx = dx0; dx < dx1; ++dx) {
      int64_t fromX = Nearest(sx, dx, w, sw);
      if (fromX < 0 || fromX >= source.width) continue;
      if (mask && Hides(*mask, fromX, from)) continue;
      if (readFirst)
        moves.push_back({x + dx, y + dy, ReadPixel(source, fromX, from)});
      else
        WritePixel(target, x + dx, y + dy, ReadPixel(source, fromX, from));
    }
  }
  for (const Move& m : moves) WritePixel(target, m.x, m.y, m.pixel);
}

Handle NewGraphics(PictureObject& picture) {
  auto graphics = std::make_unique<HostGraphics>();
  AddReference(&picture);
  graphics->target = &picture;
  graphics->label = "of " + picture.label;
  return Adopt(std::move(graphics));
}

void* DrawPictureMethod(bool doubles) {
  return doubles ? reinterpret_cast<void*>(&DrawPictureDoubles)
                 : reinterpret_cast<void*>(&DrawPictureIntegers);
}

}  // namespace simhost
