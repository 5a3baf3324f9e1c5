// The reference formulas pinned down: CRC-32 digests of the grey level of every colour by mode,
// and of the luma brightness decisions that the last bit of the double sums decides, computed
// once on x86-64 (SSE2 doubles, no contraction) and written here. The other tests hold the
// kernels against the reference; these hold the reference, the test suite's formulas and the
// portable table to the same bytes on every CPU and compiler, where x87 arithmetic or fused
// multiply-adds would round some sums differently.
#include <zlib.h>

#include <algorithm>

#include "operations/kernels/PixelFormulas.h"
#include "tests/kernels/KernelTestSupport.h"
#include "tests/support/ReferenceFormulas.h"

namespace quillmark::testing {
namespace {

constexpr int kColours = 1 << 24;

uint32_t Digest(const std::vector<uint8_t>& bytes) {
  return uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}

// One byte per colour, colours in the order (r << 16 | g << 8 | b).
template <typename Level>
uint32_t GreyDigest(Level level) {
  std::vector<uint8_t> levels(kColours);
  for (int c = 0; c < kColours; ++c) levels[c] = uint8_t(level(c >> 16, (c >> 8) & 0xFF, c & 0xFF));
  return Digest(levels);
}

template <int Mode>
int PluginLevel(int r, int g, int b) {
  return GreyLevel<Mode>(uint32_t(r), uint32_t(g), uint32_t(b));
}

// The portable table's in-place grey, a row of every blue at a time.
uint32_t ScalarTableGreyDigest(int mode) {
  std::vector<uint8_t> levels(kColours), row(4 * 256);
  for (int rg = 0; rg < (1 << 16); ++rg) {
    for (int b = 0; b < 256; ++b) SetPixel(0, &row[4 * b], rg >> 8, rg & 0xFF, b, 255);
    ScalarKernels().greyInPlace[0][mode](row.data(), 256);
    for (int b = 0; b < 256; ++b) levels[rg << 8 | b] = row[4 * b + kOffsets[0].r];
  }
  return Digest(levels);
}

struct GreyCase {
  int mode;
  uint32_t digest;
};

TEST(ReferenceDigests, GreyLevelOfEveryColour) {
  const GreyCase cases[] = {
      {0, 0xD5C56019u},
      {1, 0xD5E17097u},
      {2, 0x7F93A2A7u},
      {3, 0xAA7A3788u},
  };
  using LevelFn = int (*)(int, int, int);
  const LevelFn plugin[kModes] = {PluginLevel<0>, PluginLevel<1>, PluginLevel<2>, PluginLevel<3>};
  for (const GreyCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    const uint32_t kernels =
        GreyDigest([&](int r, int g, int b) { return RefGrey(c.mode, r, g, b); });
    EXPECT_EQ(kernels, c.digest) << std::hex << "the kernel tests' reference: 0x" << kernels;
    EXPECT_EQ(
        GreyDigest([&](int r, int g, int b) { return reference::GreyLevel(c.mode, r, g, b); }),
        c.digest)
        << "the method tests' reference";
    EXPECT_EQ(GreyDigest(plugin[c.mode]), c.digest) << "the plug-in's formula";
    EXPECT_EQ(ScalarTableGreyDigest(c.mode), c.digest) << "the portable table";
  }
}

// Every colour a against a minus (k, k, k), k at most its smallest channel: with exact weights
// (each mode's sum to 1) the luma difference is exactly k, so whether d² > k² turns on the
// rounding of the products and sums alone. One bit per colour.
int StepOf(int r, int g, int b) {
  return (r + 2 * g + 3 * b) % (std::min({r, g, b}) + 1);
}

template <typename Decides>
uint32_t DecisionDigest(Decides decides) {
  std::vector<uint8_t> bits(kColours / 8);
  for (int c = 0; c < kColours; ++c) {
    const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF, k = StepOf(r, g, b);
    const int a[3] = {r, g, b}, other[3] = {r - k, g - k, b - k};
    if (decides(a, other, int64_t{k} * k)) bits[c >> 3] |= uint8_t(1 << (c & 7));
  }
  return Digest(bits);
}

TEST(ReferenceDigests, LumaDecisionsOnTheBoundary) {
  const GreyCase cases[] = {
      {2, 0xFC1ECFD4u},
      {3, 0xCAFADB6Du},
  };
  for (const GreyCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    const uint32_t kernels = DecisionDigest([&](const int* a, const int* b, int64_t threshold) {
      return RefBrightnessCounts(c.mode, a, b, threshold);
    });
    EXPECT_EQ(kernels, c.digest) << std::hex << "the kernel tests' reference: 0x" << kernels;
    EXPECT_EQ(DecisionDigest([&](const int* a, const int* b, int64_t threshold) {
                const double d = reference::Brightness(c.mode, a[0], a[1], a[2]) -
                                 reference::Brightness(c.mode, b[0], b[1], b[2]);
                return d * d > double(threshold);
              }),
              c.digest)
        << "the method tests' reference";
    const auto count = ScalarKernels().countBrightnessDiff[0][c.mode];
    EXPECT_EQ(DecisionDigest([&](const int* a, const int* b, int64_t threshold) {
                uint8_t pa[4], pb[4];
                SetPixel(0, pa, a[0], a[1], a[2], 255);
                SetPixel(0, pb, b[0], b[1], b[2], 255);
                return count(pa, pb, 1, threshold) == 1;
              }),
              c.digest)
        << "the portable table";
  }
}

}  // namespace
}  // namespace quillmark::testing
