#include "bench/Pictures.h"

#include <cstring>
#include <random>
#include <stdexcept>

#include "operations/kernels/Kernels.h"

namespace bench {
namespace {

Rows RowsOf(simhost::SimHost& host, simhost::Handle picture) {
  simhost::PictureInfo info = host.Info(picture);
  Rows rows;
  rows.rowLength = info.width * 4;
  for (int64_t y = 0; y < info.height; ++y) rows.rows.push_back(host.RowAddress(picture, y));
  return rows;
}

uint32_t LayoutOf(const simhost::PictureInfo& info) {
  return info.storage == simhost::Storage::Bitmap ? info.alphaInfo : 8u;
}

}  // namespace

PictureSet MakePictureSet(simhost::SimHost& host, int64_t width, int64_t height, uint64_t seed) {
  PictureSet set;
  set.width = width;
  set.height = height;
  set.size = std::to_string(width) + "x" + std::to_string(height);
  simhost::PictureSpec spec;
  spec.width = width;
  spec.height = height;
  set.a = host.NewPicture(spec);
  set.b = host.NewPicture(spec);
  set.grey = host.NewPicture(spec);
  set.copy = host.NewPicture(spec);
  set.greyInput = host.NewPicture(spec);
  simhost::PictureInfo info = host.Info(set.a);
  set.group = quillmark::LayoutGroupOf(LayoutOf(info));
  if (set.group < 0) throw std::runtime_error("the host made pictures of an unknown layout");
  set.rowsA = RowsOf(host, set.a);
  set.rowsB = RowsOf(host, set.b);
  set.rowsGrey = RowsOf(host, set.grey);
  set.rowsCopy = RowsOf(host, set.copy);
  set.rowsGreyInput = RowsOf(host, set.greyInput);

  // GD keeps 7 bits of alpha; the top bit of a GD pixel stays clear.
  const uint32_t keep = set.group == quillmark::kGdPixel ? 0x7FFFFFFFu : 0xFFFFFFFFu;
  // Colour bytes by group: a changed pixel changes at least one of them.
  const uint32_t colour = set.group == quillmark::kColourFirst  ? 0x00FFFFFFu
                          : set.group == quillmark::kAlphaFirst ? 0xFFFFFF00u
                                                                : 0x00FFFFFFu;
  const int blue = set.group == quillmark::kColourFirst  ? 2
                   : set.group == quillmark::kAlphaFirst ? 3
                                                         : 0;
  const int red = set.group == quillmark::kColourFirst  ? 0
                  : set.group == quillmark::kAlphaFirst ? 1
                                                        : 2;
  const int green = set.group == quillmark::kAlphaFirst ? 2 : 1;
  std::mt19937_64 noise(seed);
  std::bernoulli_distribution changed(0.1);
  set.bluePlane.resize(size_t(set.pixels()));
  size_t next = 0;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* ra = set.rowsA.rows[y];
    uint8_t* rb = set.rowsB.rows[y];
    for (int64_t x = 0; x < width; ++x) {
      uint32_t p = uint32_t(noise()) & keep;
      uint32_t q = p;
      if (changed(noise)) {
        uint32_t flip = uint32_t(noise()) & colour;
        if (flip == 0) flip = colour & 0x00FF0000u;
        q = (p ^ flip) & keep;
        ++set.changedPixels;
      }
      std::memcpy(ra + 4 * x, &p, 4);
      std::memcpy(rb + 4 * x, &q, 4);
      set.bluePlane[next++] = ra[4 * x + blue];
    }
    std::memcpy(set.rowsGrey.rows[y], ra, size_t(set.rowsA.rowLength));
    std::memcpy(set.rowsCopy.rows[y], ra, size_t(set.rowsA.rowLength));
    // The same pixels with green and blue set to red.
    uint8_t* gi = set.rowsGreyInput.rows[y];
    std::memcpy(gi, ra, size_t(set.rowsA.rowLength));
    for (int64_t x = 0; x < width; ++x) gi[4 * x + green] = gi[4 * x + blue] = gi[4 * x + red];
  }
  return set;
}

}  // namespace bench
