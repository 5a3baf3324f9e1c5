/*
 * Paints a comparison by walking both pictures row by row in step: one test decides each pixel
 * pair, and its answer picks red or faded grey for the output. The colour positions are settled
 * once, before the walk, and the same lookup also answers whether a picture can be drawn at all.
 */
#include "cli/DiffPicture.h"

#include <stdexcept>

namespace quillmark::cli {
namespace {

struct Offsets {
  int r, g, b;
};

// Colour bytes by A's layout, as the methods locate them; B is read at A's offsets.
bool OffsetsOf(const simhost::PictureInfo& info, Offsets& o) {
  // Here the bytes of a pixel run blue, green, red, so red is found at offset 2.
  if (info.storage == simhost::Storage::Gd) {
    o = {2, 1, 0};
    return true;
  }
  // The walk steps four bytes a pixel, so other depths are refused.
  if (info.storage != simhost::Storage::Bitmap || info.bitsPerPixel != 32) return false;
  // Odd codes put the colours first; even codes put the fourth byte first, which moves each colour
  // up by one.
  switch (info.alphaInfo) {
    case 1:
    case 3:
    case 5:
      o = {0, 1, 2};
      return true;
    case 2:
    case 4:
    case 6:
      o = {1, 2, 3};
      return true;
    default:
      return false;
  }
}

// Both formulas round down: for 10, 20, 31 mode 0 gives 111 / 6 = 18 and mode 1 gives 141 >> 3 =
// 17.
int64_t IntegerBrightness(int64_t mode, unsigned r, unsigned g, unsigned b) {
  return mode == 0 ? (2 * r + 3 * g + b) / 6 : (3 * r + 4 * g + b) >> 3;
}

double DoubleBrightness(int64_t mode, unsigned r, unsigned g, unsigned b) {
  if (mode == 2) return (double(r) * 0.2126 + double(g) * 0.7152) + double(b) * 0.0722;
  return (double(r) * 0.299 + double(g) * 0.587) + double(b) * 0.114;
}

bool Differs(const DiffRule& rule, const uint8_t* p, const uint8_t* q, const Offsets& o) {
  unsigned ar = p[o.r], ag = p[o.g], ab = p[o.b];
  unsigned br = q[o.r], bg = q[o.g], bb = q[o.b];
  if (!rule.brightness) {
    // Widened to signed before subtracting, since unsigned differences would wrap below zero. A
    // difference of 3, 4, 0 gives 25, which a threshold of 25 still allows.
    int64_t dr = int64_t(ar) - br, dg = int64_t(ag) - bg, db = int64_t(ab) - bb;
    return dr * dr + dg * dg + db * db > rule.threshold;
  }
  if (rule.mode == 0 || rule.mode == 1) {
    int64_t d = IntegerBrightness(rule.mode, ar, ag, ab) - IntegerBrightness(rule.mode, br, bg, bb);
    return d * d > rule.threshold;
  }
  double d = DoubleBrightness(rule.mode, ar, ag, ab) - DoubleBrightness(rule.mode, br, bg, bb);
  return d * d > double(rule.threshold);
}

}  // namespace

bool DiffableLayout(const simhost::PictureInfo& info) {
  Offsets o;
  return OffsetsOf(info, o);
}

simhost::RgbaImage DiffPicture(simhost::SimHost& host, simhost::Handle a, simhost::Handle b,
                               const DiffRule& rule, int64_t& redCount) {
  simhost::PictureInfo info = host.Info(a), other = host.Info(b);
  Offsets o;
  if (!OffsetsOf(info, o)) throw std::invalid_argument("layout the methods do not read");
  if (info.width != other.width || info.height != other.height)
    throw std::invalid_argument("pictures of different sizes");
  simhost::RgbaImage out = simhost::RgbaImage::Make(info.width, info.height);
  redCount = 0;
  for (int64_t y = 0; y < info.height; ++y) {
    const uint8_t* p = host.RowAddress(a, y);
    const uint8_t* q = host.RowAddress(b, y);
    uint8_t* row = out.Row(y);
    for (int64_t x = 0; x < info.width; ++x, p += 4, q += 4, row += 4) {
      if (Differs(rule, p, q, o)) {
        row[0] = 255, row[1] = 0, row[2] = 0;
        ++redCount;
      } else {
        // A's grey, faded to the upper third of the range.
        unsigned grey = (2u * p[o.r] + 3u * p[o.g] + p[o.b]) / 6;
        // Black becomes 255 - 85 = 170 and white stays 255, so the red stands out.
        row[0] = row[1] = row[2] = uint8_t(255 - (255 - grey) / 3);
      }
      row[3] = 255;
    }
  }
  return out;
}

}  // namespace quillmark::cli
