// The grey level of every colour by mode, from the loaded library, against the fixed digests of
// the reference formulas (the kernel tests hold the reference itself to them): a build whose
// compiler rounds one sum differently, by fused multiply-adds or another floating-point unit,
// changes a digest.
#include <zlib.h>

#include <algorithm>

#include "MethodSupport.h"

namespace methodtest {
namespace {

TEST(MethodGrayScale, CopyOfEveryColourGivesTheFixedDigests) {
  constexpr int kSide = 4096;  // one pixel per colour, r << 16 | g << 8 | b in row order
  const uint32_t digests[] = {0xD5C56019u, 0xD5E17097u, 0x7F93A2A7u, 0xAA7A3788u};
  Host h;
  Handle source = h.host.NewPicture(
      PictureSpec{.width = kSide, .height = kSide, .storage = Storage::Bitmap, .alphaInfo = 6});
  // Where the layout keeps each channel, from one pixel set through the host; then the rows
  // written directly, as pixel by pixel takes long under an emulator.
  h.host.SetPixel(source, 0, 0, Rgba{1, 2, 3, 255});
  const uint8_t* first = h.host.RowAddress(source, 0);
  const auto offset = [&](uint8_t value) { return std::find(first, first + 4, value) - first; };
  const ptrdiff_t r = offset(1), g = offset(2), b = offset(3);
  ASSERT_TRUE(r < 4 && g < 4 && b < 4);
  for (int y = 0; y < kSide; ++y) {
    uint8_t* row = h.host.RowAddress(source, y);
    for (int x = 0; x < kSide; ++x) {
      const uint32_t c = uint32_t(y) * kSide + uint32_t(x);
      row[4 * x + r] = uint8_t(c >> 16);
      row[4 * x + g] = uint8_t(c >> 8);
      row[4 * x + b] = uint8_t(c);
    }
  }
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Handle grey = h.Gray(source, mode);
    ASSERT_NE(grey, nullptr);
    // An opaque grey pixel's bytes are its level three times and 255: the level is the least.
    const std::vector<uint8_t> bytes = h.PixelBytes(grey);
    std::vector<uint8_t> levels(bytes.size() / 4);
    for (size_t i = 0; i < levels.size(); ++i)
      levels[i] = std::min({bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]});
    EXPECT_EQ(uint32_t(crc32(0, levels.data(), uInt(levels.size()))), digests[mode]);
    h.host.Release(grey);
  }
  h.Finish({source});
}

}  // namespace
}  // namespace methodtest
