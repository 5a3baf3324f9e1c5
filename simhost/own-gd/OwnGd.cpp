/*
 * Builds and frees GD image records whose rows are separate zeroed blocks, and hands out palette
 * entries. Both create functions go through one builder, which passes a half-built image to
 * gdImageDestroy when memory runs out. The palette functions share colorsTotal, the count of
 * entries ever handed out, and open, where 1 marks a free entry.
 */
#include "simhost/own-gd/OwnGd.h"

#include <cstdlib>

namespace {

gdImagePtr NewImage(int sx, int sy, bool trueColor) {
  if (sx < 1 || sy < 1) return nullptr;
  auto* image = static_cast<gdImage*>(std::calloc(1, sizeof(gdImage)));
  if (image == nullptr) return nullptr;
  image->sx = sx;
  image->sy = sy;
  image->trueColor = trueColor ? 1 : 0;
  image->transparent = -1;
  image->thick = 1;
  image->alphaBlendingFlag = trueColor ? 1 : 0;
  image->cx2 = sx - 1;
  image->cy2 = sy - 1;
  const size_t rowBytes = size_t(sx) * (trueColor ? sizeof(int) : 1);
  void** rows = static_cast<void**>(std::calloc(size_t(sy), sizeof(void*)));
  if (trueColor)
    image->tpixels = reinterpret_cast<int**>(rows);
  else
    image->pixels = reinterpret_cast<unsigned char**>(rows);
  // The table is stored in the record before this test, so gdImageDestroy finds nil there and
  // frees the record alone.
  if (rows == nullptr) {
    gdImageDestroy(image);
    return nullptr;
  }
  for (int y = 0; y < sy; ++y) {
    rows[y] = std::calloc(1, rowBytes);
    // The table came zeroed, so the rows not yet made are nil and gdImageDestroy may free all sy
    // of them.
    if (rows[y] == nullptr) {
      gdImageDestroy(image);
      return nullptr;
    }
  }
  for (int i = 0; i < 256; ++i) image->open[i] = 1;
  return image;
}

}  // namespace

gdImagePtr gdImageCreateTrueColor(int sx, int sy) {
  return NewImage(sx, sy, true);
}

gdImagePtr gdImageCreate(int sx, int sy) {
  return NewImage(sx, sy, false);
}

void gdImageDestroy(gdImagePtr image) {
  if (image == nullptr) return;
  void** rows = image->trueColor ? reinterpret_cast<void**>(image->tpixels)
                                 : reinterpret_cast<void**>(image->pixels);
  if (rows != nullptr) {
    for (int y = 0; y < image->sy; ++y) std::free(rows[y]);
    std::free(rows);
  }
  std::free(image);
}

int gdImageColorAllocateAlpha(gdImagePtr image, int r, int g, int b, int a) {
  // The lowest freed entry below colorsTotal is reused first; only without one does the palette
  // grow.
  int i = 0;
  while (i < image->colorsTotal && !image->open[i]) ++i;
  if (i == 256) return -1;
  if (i == image->colorsTotal) ++image->colorsTotal;
  image->red[i] = r;
  image->green[i] = g;
  image->blue[i] = b;
  image->alpha[i] = a;
  image->open[i] = 0;
  return i;
}

int gdImageColorResolveAlpha(gdImagePtr image, int r, int g, int b, int a) {
  int nearest = -1;
  long best = 0;
  for (int i = 0; i < image->colorsTotal; ++i) {
    if (image->open[i]) continue;
    long dr = image->red[i] - r, dg = image->green[i] - g, db = image->blue[i] - b,
         da = image->alpha[i] - a;
    long distance = dr * dr + dg * dg + db * db + da * da;
    if (distance == 0) return i;
    // The strict comparison keeps the lowest index among equally near colours.
    if (nearest < 0 || distance < best) nearest = i, best = distance;
  }
  int added = gdImageColorAllocateAlpha(image, r, g, b, a);
  return added >= 0 ? added : nearest;
}
