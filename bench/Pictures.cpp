/*
 * Builds the benchmark's input pictures in the host's own storage and fills their pixels from
 * seeded generators or a photograph. MakePictureSet comes first: it creates the pictures, works
 * out the channel order from the first one and stores it as set.group. MakeHardPictures then
 * reuses that group and the set's size for its own pictures. Both write straight through the row
 * addresses that RowsOf collects, so an order of channels that disagrees with the group would
 * spoil the pixels without any error.
 */
#include "bench/Pictures.h"

#include <gd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

#include "operations/kernels/Kernels.h"

namespace bench {
namespace {

// Asks the host for the address of each row instead of adding a stride, so the rows need not lie
// next to each other. rowLength counts pixel bytes alone: 3840 pixels give 15360.
Rows RowsOf(simhost::SimHost& host, simhost::Handle picture) {
  simhost::PictureInfo info = host.Info(picture);
  Rows rows;
  rows.rowLength = info.width * 4;
  for (int64_t y = 0; y < info.height; ++y) rows.rows.push_back(host.RowAddress(picture, y));
  return rows;
}

// alphaInfo is read for bitmap storage only; other storage gets the fixed code 8, so LayoutGroupOf
// can classify both.
uint32_t LayoutOf(const simhost::PictureInfo& info) {
  return info.storage == simhost::Storage::Bitmap ? info.alphaInfo : 8u;
}

// Writes an opaque pixel of the group's layout.
void PutPixel(uint8_t* p, int group, uint8_t r, uint8_t g, uint8_t b) {
  // Byte offsets in memory: kColourFirst is R, G, B, fourth; kAlphaFirst is fourth, R, G, B; the
  // remaining group is B, G, R, fourth.
  const int red = group == quillmark::kColourFirst ? 0 : group == quillmark::kAlphaFirst ? 1 : 2;
  const int green = group == quillmark::kAlphaFirst ? 2 : 1;
  const int blue = group == quillmark::kColourFirst ? 2 : group == quillmark::kAlphaFirst ? 3 : 0;
  const int fourth = group == quillmark::kAlphaFirst ? 0 : 3;
  p[red] = r;
  p[green] = g;
  p[blue] = b;
  // GD counts alpha the other way round: 0 is opaque there, while 255 is opaque in a bitmap.
  p[fourth] = group == quillmark::kGdPixel ? 0 : 255;
}

// Sets the size and leaves the rest of the spec at its defaults, as MakePictureSet does, which is
// why callers apply set.group to the result without asking for its layout.
simhost::Handle NewLike(simhost::SimHost& host, const PictureSet& set) {
  simhost::PictureSpec shape;
  shape.width = set.width;
  shape.height = set.height;
  return host.NewPicture(shape);
}

// unique_ptr skips the deleter for a null pointer, so a failed gd call can be wrapped first and
// tested afterwards.
struct ImageDeleter {
  void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};
using Image = std::unique_ptr<gdImage, ImageDeleter>;

// The photograph tiled over width x height, and the same after a JPEG round trip at quality 90.
std::pair<Image, Image> TiledPhoto(const std::string& path, int64_t width, int64_t height) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  Image tile(gdImageCreateFromPng(file));
  std::fclose(file);
  if (!tile || !gdImagePaletteToTrueColor(tile.get()))
    throw std::runtime_error("cannot read " + path);
  Image photo(gdImageCreateTrueColor(int(width), int(height)));
  if (!photo) throw std::runtime_error("cannot make the photograph");
  const int w = gdImageSX(tile.get()), h = gdImageSY(tile.get());
  // Tiles that run over the right or bottom edge are clipped by gd: a tile 1000 wide over 3840
  // starts at 0, 1000, 2000 and 3000, and the last one shows 840 columns.
  for (int y = 0; y < height; y += h)
    for (int x = 0; x < width; x += w) gdImageCopy(photo.get(), tile.get(), x, y, 0, 0, w, h);
  int size = 0;
  void* jpeg = gdImageJpegPtr(photo.get(), &size, 90);
  if (jpeg == nullptr) throw std::runtime_error("cannot encode the photograph");
  Image decoded(gdImageCreateFromJpegPtr(size, jpeg));
  // The encoded buffer belongs to gd's allocator and must go back through gdFree. Freeing it
  // before the test below keeps the throw from leaking it.
  gdFree(jpeg);
  if (!decoded) throw std::runtime_error("cannot decode the photograph");
  return {std::move(photo), std::move(decoded)};
}

// Needs a truecolor image at least as large as the rows, because it reads tpixels without bounds
// checks.
void CopyImage(const gdImage* image, const Rows& rows, int group) {
  for (size_t y = 0; y < rows.rows.size(); ++y)
    for (int64_t x = 0; x < rows.rowLength / 4; ++x) {
      // A gd pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x00204060
      // gives 32, 64, 96. Its alpha is dropped, since PutPixel writes opaque pixels.
      const int c = image->tpixels[y][x];
      PutPixel(rows.rows[y] + 4 * x, group, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
    }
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
  // One picture's layout speaks for all five, as they are made from the same spec.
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
  // These are byte offsets and must match PutPixel, while the masks above act on the pixel as a
  // 32-bit number. The two agree where the lowest byte is stored first.
  const int blue = set.group == quillmark::kColourFirst  ? 2
                   : set.group == quillmark::kAlphaFirst ? 3
                                                         : 0;
  const int red = set.group == quillmark::kColourFirst  ? 0
                  : set.group == quillmark::kAlphaFirst ? 1
                                                        : 2;
  const int green = set.group == quillmark::kAlphaFirst ? 2 : 1;
  // One generator feeds pixel values, the choice of changed pixels and their flips in turn, so an
  // added or removed draw alters every later pixel for the same seed.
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
        // A draw without any colour bit would leave the pixel equal yet counted as changed. The
        // fallback inverts byte 2, a colour channel in each group.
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
    // Red is stored into blue and then green; the fourth byte keeps its noise.
    for (int64_t x = 0; x < width; ++x) gi[4 * x + green] = gi[4 * x + blue] = gi[4 * x + red];
  }
  return set;
}

// Expects a set already filled by MakePictureSet. A photograph that cannot be read throws before
// made is set.
void MakeHardPictures(simhost::SimHost& host, PictureSet& set, const std::string& photoPath,
                      uint64_t seed) {
  HardPictures& hard = set.hard;
  hard.shiftedA = NewLike(host, set);
  hard.shiftedB = NewLike(host, set);
  hard.photo = NewLike(host, set);
  hard.photoJpeg = NewLike(host, set);
  hard.runs = NewLike(host, set);
  hard.rowsShiftedA = RowsOf(host, hard.shiftedA);
  hard.rowsShiftedB = RowsOf(host, hard.shiftedB);
  hard.rowsPhoto = RowsOf(host, hard.photo);
  hard.rowsPhotoJpeg = RowsOf(host, hard.photoJpeg);
  hard.rowsRuns = RowsOf(host, hard.runs);

  std::mt19937_64 noise(seed);
  // Levels stop at 253 so that adding 2 reaches 255 at most and does not wrap round to a dark
  // value.
  std::uniform_int_distribution<int> level(0, 253), runLength(1, 64);
  bool grey = false;
  int64_t left = 0;
  for (int64_t y = 0; y < set.height; ++y) {
    for (int64_t x = 0; x < set.width; ++x) {
      const uint8_t r = uint8_t(level(noise)), g = uint8_t(level(noise)), b = uint8_t(level(noise));
      PutPixel(hard.rowsShiftedA.rows[y] + 4 * x, set.group, r, g, b);
      PutPixel(hard.rowsShiftedB.rows[y] + 4 * x, set.group, r + 2, g + 2, b + 2);
      // The run's state carries over the end of a row, so a run can continue on the next one.
      // Starting with nothing left and grey false makes the first run a grey one.
      if (left == 0) {
        grey = !grey;
        left = runLength(noise);
      }
      --left;
      if (grey)
        PutPixel(hard.rowsRuns.rows[y] + 4 * x, set.group, r, r, r);
      else
        PutPixel(hard.rowsRuns.rows[y] + 4 * x, set.group, r, g, b);
    }
  }
  auto [photo, jpeg] = TiledPhoto(photoPath, set.width, set.height);
  CopyImage(photo.get(), hard.rowsPhoto, set.group);
  CopyImage(jpeg.get(), hard.rowsPhotoJpeg, set.group);
  hard.made = true;
}

}  // namespace bench
