// HashZRV through the host: the standard CRC-32 of the blue bytes, checked against zlib.
#include <zlib.h>

#include "MethodSupport.h"

namespace methodtest {
namespace {

// The tests compare the plug-in's hash of a picture with zlib's CRC-32 over the blue values of its
// pixels in row order, or with fixed values. ZlibBlueCrc gathers those values through the host's
// own reading of the pixels, so one check serves every layout. Other tests change bytes that must
// not count, take a row away, or use pictures that cannot be opened, where the hash is 0. The hash
// is only read from a picture, so the order of the two calculations does not matter.
uint32_t ZlibBlueCrc(Host& h, Handle p) {
  std::vector<uint8_t> blue;
  for (const Rgba& c : h.Pixels(p)) blue.push_back(c.b);
  return static_cast<uint32_t>(crc32(0L, blue.data(), static_cast<uInt>(blue.size())));
}

// The blue list must hold width * height values in row order, since it supplies all the pixels of
// the picture.
struct HashCase {
  int64_t width, height;
  std::vector<uint8_t> blue;
  uint32_t expected;
};
const std::vector<HashCase>& HashCases() {
  static const std::vector<HashCase> cases = {
      {1, 1, {0}, 0xD202EF8Du},
      {1, 1, {255}, 0xFF000000u},
      {2, 1, {1, 2}, 0xB6CC4292u},
      {1, 2, {1, 2}, 0xB6CC4292u},  // the shape does not matter, only the order
  };
  return cases;
}

// Red and green vary from layout to layout: only blue enters the hash.
void CheckKnownHashes(Host& h, const Layout& layout, int64_t padding) {
  for (const HashCase& c : HashCases()) {
    std::vector<Rgb> pixels;
    for (uint8_t b : c.blue)
      pixels.push_back(Rgb{static_cast<uint8_t>(layout.alphaInfo * 31), 77, b});
    Handle p = h.MakeIn(layout, c.width, c.height, pixels, padding);
    EXPECT_EQ(h.Hash(p), c.expected) << layout.name << " " << c.width << "x" << c.height;
    // Holds the zlib helper to the same fixed value, which also shows that the picture kept the
    // blue values it was given.
    EXPECT_EQ(ZlibBlueCrc(h, p), c.expected);
    h.host.Release(p);
  }
}

TEST(MethodHash, KnownValuesInEveryDesktopLayoutWithPaddedRows) {
  Host h;
  for (const Layout& layout : DesktopLayouts()) CheckKnownHashes(h, layout, 12);
  h.Finish({});
}

TEST(MethodHash, KnownValuesOnConsoleGdPictures) {
  Host h(HostConfig{.app = AppKind::Console});
  // A Layout made by hand for GD, with number 0, so red is 0 here. No row padding is asked for.
  CheckKnownHashes(h, Layout{"gd", Storage::Native, 0}, 0);
  h.Finish({});
}

TEST(MethodHash, PhotosMatchZlibInEveryLayout) {
  Host h;
  for (const char* file : {"demoin.png", "demoin.jpg", "pngtest.png"}) {
    for (const Layout& layout : DesktopLayouts()) {
      PictureSpec spec;
      spec.alphaInfo = layout.alphaInfo;
      spec.rowPadding = 8;
      Handle p = h.host.LoadPicture(DataFile(file), spec);
      // Computed from the loaded picture, so it follows the colours as this layout stores them.
      const uint32_t expected = ZlibBlueCrc(h, p);
      EXPECT_EQ(h.Hash(p), expected) << file << " " << layout.name;
      // Hashing must leave nothing behind, neither in the picture nor in a running checksum, that
      // would alter the next result.
      EXPECT_EQ(h.Hash(p), expected) << "a second call gives the same value";
      h.host.Release(p);
    }
  }
  h.Finish({});
}

TEST(MethodHash, PhotosMatchZlibOnConsole) {
  Host h(HostConfig{.app = AppKind::Console});
  for (const char* file : {"demoin.png", "demoin.jpg", "pngtest.png"}) {
    Handle p = h.host.LoadPicture(DataFile(file));
    EXPECT_EQ(h.Hash(p), ZlibBlueCrc(h, p)) << file;
    h.host.Release(p);
  }
  h.Finish({});
}

// Shapes whose rows fill the plug-in's buffer of blue bytes exactly, or end on either side of
// it, or straddle it.
void CheckShapesAcrossTheBuffer(AppKind app) {
  Host h(HostConfig{.app = app});
  // The sizes lie around 512 and 4096: 64 x 64 is exactly 4096 pixels, 64 x 65 is one row more,
  // and 63 x 131 is 8253, or 61 past twice 4096. A row of 5000 is longer than 4096 by itself, and
  // 1 x 9000 has one pixel in each row.
  const std::pair<int64_t, int64_t> shapes[] = {{1, 9000}, {64, 64},  {64, 65}, {63, 131},
                                                {511, 3},  {512, 2},  {513, 2}, {4095, 3},
                                                {4096, 2}, {4097, 2}, {5000, 3}};
  for (auto [width, height] : shapes) {
    Handle p = h.Make(width, height, Noise(size_t(width * height), uint32_t(width + height)));
    EXPECT_EQ(h.Hash(p), ZlibBlueCrc(h, p)) << width << "x" << height;
    h.host.Release(p);
  }
  h.Finish({});
}

TEST(MethodHash, RowsOfEveryShapeAcrossTheBufferOnDesktop) {
  CheckShapesAcrossTheBuffer(AppKind::Desktop);
}

TEST(MethodHash, RowsOfEveryShapeAcrossTheBufferOnConsole) {
  CheckShapesAcrossTheBuffer(AppKind::Console);
}

// Padding, red, green and alpha never enter the hash; each blue byte does.
TEST(MethodHash, OnlyBlueBytesOfPixelsCount) {
  Host h;
  const auto pixels = Noise(5 * 4, 7);
  for (const Layout& layout : DesktopLayouts()) {
    Handle p = h.MakeIn(layout, 5, 4, pixels, 16);
    const uint32_t before = h.Hash(p);
    // Odd layouts put alpha last, so blue is byte 2; even ones put it first, so blue is byte 3.
    const int blueAt = layout.alphaInfo % 2 == 1 ? 2 : 3;
    const int64_t rowBytes = h.host.Info(p).rowBytes;
    for (int64_t y = 0; y < 4; ++y) {
      uint8_t* row = h.host.RowAddress(p, y);
      // The pixels take the first 20 bytes of a row, and the rest is padding. XOR with a value
      // other than 0 changes each byte it touches, whatever it held.
      for (int64_t i = 4 * 5; i < rowBytes; ++i) row[i] ^= 0x5A;  // padding
      for (int64_t x = 0; x < 5; ++x)
        for (int k = 0; k < 4; ++k)
          if (k != blueAt) row[4 * x + k] ^= 0x33;
    }
    EXPECT_EQ(h.Hash(p), before) << layout.name;
    // Flips one bit in the last pixel of the last row, so a hash that stopped early would miss it.
    // CRC-32 gives different values for data of equal length that differ in one bit, so the check
    // below cannot fail by chance.
    h.host.RowAddress(p, 3)[4 * 4 + blueAt] ^= 1;
    EXPECT_NE(h.Hash(p), before) << layout.name;
    EXPECT_EQ(h.Hash(p), ZlibBlueCrc(h, p)) << layout.name;
    h.host.Release(p);
  }
  h.Finish({});
}

// In a GD pixel blue is byte 0, so bytes 1 to 3 are changed and the hash must stay the same.
TEST(MethodHash, GdAlphaAndColourFieldsOtherThanBlueDoNotCount) {
  Host h(HostConfig{.app = AppKind::Console});
  Handle p = h.Make(3, 2, Noise(6, 3));
  const uint32_t before = h.Hash(p);
  for (int64_t y = 0; y < 2; ++y) {
    uint8_t* row = h.host.RowAddress(p, y);
    for (int x = 0; x < 3; ++x) {
      row[4 * x + 1] ^= 0x11;
      row[4 * x + 2] ^= 0x22;
      row[4 * x + 3] = 127;  // fully transparent
    }
  }
  EXPECT_EQ(h.Hash(p), before);
  h.Finish({p});
}

// A missing GD row is left out: the hash is that of the other rows' blue bytes.
TEST(MethodHash, MissingGdRowIsSkipped) {
  Host h(HostConfig{.app = AppKind::Console});
  const auto pixels = Noise(4 * 3, 11);
  Handle p = h.Make(4, 3, pixels);
  std::vector<uint8_t> blue;
  // The expected value covers 8 bytes, pixels 0 to 3 and 8 to 11, not 12 with zeros for the
  // missing row. They are taken from the noise itself, so no reading of the missing row is needed.
  for (int64_t y : {0, 2})
    for (int64_t x = 0; x < 4; ++x) blue.push_back(pixels[y * 4 + x].b);
  h.host.SetNilRow(p, 1);
  EXPECT_EQ(h.Hash(p), static_cast<uint32_t>(crc32(0L, blue.data(), uInt(blue.size()))));
  h.Finish({p});
}

// Each picture fails for its own reason: no picture, bitmap storage, a palette, and a refused
// lock. All give 0 and none an error, so a caller cannot tell the cases apart by the result.
TEST(MethodHash, PicturesThatCannotBeOpenedGiveZero) {
  Host h(HostConfig{.app = AppKind::Console});
  EXPECT_EQ(h.Hash(nullptr), 0u);
  Handle bitmap = h.Make(2, 2, Noise(4, 1), PictureSpec{.storage = Storage::Bitmap});
  EXPECT_EQ(h.Hash(bitmap), 0u) << "a console host reads no bitmap and makes no copy";
  Handle palette = h.Make(2, 2, Noise(4, 1), PictureSpec{.storage = Storage::GdPalette});
  EXPECT_EQ(h.Hash(palette), 0u);
  Handle refused = h.Make(2, 2, Noise(4, 1));
  h.host.RefuseLock(refused);
  EXPECT_EQ(h.Hash(refused), 0u);
  h.Finish({bitmap, palette, refused});
}

// Layouts 0 and 7 do not lock; a desktop host reads them through a copy in its own layout,
// which holds the colours that the picture shows (black for an alpha-only bitmap).
TEST(MethodHash, LayoutsZeroAndSevenAreReadThroughACopy) {
  Host h;
  for (uint32_t code : {0u, 7u}) {
    Handle p =
        h.Make(3, 2, Noise(6, 5), PictureSpec{.storage = Storage::Bitmap, .alphaInfo = code});
    // The expected value uses the colours the host reports for p, not the noise, as such a layout
    // may not show the colours it was given.
    EXPECT_EQ(h.Hash(p), ZlibBlueCrc(h, p)) << "layout " << code;
    h.host.Release(p);
  }
  h.Finish({});
}

// The same pictures give a real hash on a desktop host; here no copy is made to read them through,
// so the result is 0.
TEST(MethodHash, ConsoleBitmapsOfLayoutZeroAndSevenGiveZero) {
  Host h(HostConfig{.app = AppKind::Console});
  for (uint32_t code : {0u, 7u}) {
    Handle p =
        h.Make(3, 2, Noise(6, 5), PictureSpec{.storage = Storage::Bitmap, .alphaInfo = code});
    EXPECT_EQ(h.Hash(p), 0u) << "layout " << code;
    h.host.Release(p);
  }
  h.Finish({});
}

}  // namespace
}  // namespace methodtest
