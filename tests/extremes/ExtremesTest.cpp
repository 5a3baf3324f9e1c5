// The ends of every range: Integer thresholds and modes at their minimum and maximum, pictures
// one pixel wide or high up to the writer's 32767 limit, and a 16384 x 16384 picture (1 GiB)
// hashed and compared without memory beyond the picture itself, and comparisons of pictures
// reported larger than any 32-bit count.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "operations/kernels/Kernels.h"
#include "simhost/SimHost.h"
#include "tests/host/MethodSupport.h"
#include "tests/support/TestPictures.h"

namespace {

using simhost::AppKind;
using simhost::Handle;
using simhost::HostConfig;
using simhost::PictureSpec;
using simhost::Rgba;
using simhost::SimHost;

// The host's Integer ends: 64-bit, or 32-bit on 32-bit targets.
constexpr int64_t kMin = std::numeric_limits<simhost::HostInteger>::min();
constexpr int64_t kMax = std::numeric_limits<simhost::HostInteger>::max();

// The method tests' host, with noise pictures and their reference hash.
struct Host : methodtest::Host {
  using methodtest::Host::Host;
  Handle Noise(int64_t w, int64_t h, uint32_t seed, bool alpha = false) {
    return testpictures::Noise(host, w, h, seed, alpha);
  }
  uint32_t BlueCrc(Handle p) { return testpictures::BlueCrc(host, p); }
};

TEST(Extremes, IntegerEndsAsThresholdsAndModes) {
  Host h;
  Handle a = h.Noise(5, 3, 1), b = h.Noise(5, 3, 2), same = h.Noise(5, 3, 1);
  // Every pair counts below any distance, none above the largest.
  EXPECT_EQ(h.Compare(a, b, kMin), 1.0);
  EXPECT_EQ(h.Compare(a, same, kMin), 1.0);
  EXPECT_EQ(h.Compare(a, b, kMax), 0.0);
  for (int64_t mode = 0; mode < 4; ++mode) {
    EXPECT_EQ(h.Brightness(a, same, mode, kMin), 1.0) << mode;
    EXPECT_EQ(h.Brightness(a, b, mode, kMax), 0.0) << mode;
  }
  const auto before = h.BlueCrc(a);
  for (int64_t mode : {kMin, kMax, int64_t{-1}, int64_t{4}}) {
    for (int64_t threshold : {kMin, int64_t{0}, kMax})
      EXPECT_EQ(h.Brightness(a, same, mode, threshold), 1.0) << mode;
    EXPECT_EQ(h.Gray(a, mode), nullptr) << mode;
    EXPECT_FALSE(h.GrayInPlace(a, mode)) << mode;
  }
  EXPECT_EQ(h.BlueCrc(a), before) << "a refused mode changed the picture";
  h.Finish({a, b, same});
}

struct Shape {
  int64_t width, height;
};

// Thin pictures up to the writer's limit: every method reaches every pixel and no further.
void CheckShapes(Host& h) {
  for (Shape s : {Shape{1, 1}, Shape{1, 7}, Shape{7, 1}, Shape{32767, 1}, Shape{1, 32767}}) {
    Handle a = h.Noise(s.width, s.height, 7), twin = h.Noise(s.width, s.height, 7);
    Handle other = h.Noise(s.width, s.height, 8);
    std::string what = std::to_string(s.width) + "x" + std::to_string(s.height);
    EXPECT_EQ(h.Hash(a), h.BlueCrc(a)) << what;
    EXPECT_EQ(h.Compare(a, twin, 0), 0.0) << what;
    EXPECT_EQ(h.Compare(a, other, -1), 1.0) << what;
    EXPECT_EQ(h.Brightness(a, twin, 3, 0), 0.0) << what;
    Handle grey = h.Gray(a, 1);
    ASSERT_NE(grey, nullptr) << what;
    EXPECT_EQ(h.host.Info(grey).width, s.width);
    EXPECT_EQ(h.host.Info(grey).height, s.height);
    Rgba last = h.host.GetPixel(grey, s.width - 1, s.height - 1);
    EXPECT_TRUE(last.r == last.g && last.g == last.b) << what;
    EXPECT_TRUE(h.GrayInPlace(twin, 1)) << what;
    EXPECT_EQ(h.Hash(twin), h.BlueCrc(twin)) << what;
    EXPECT_EQ(h.Compare(grey, twin, 0), 0.0) << what << ": copy and in-place grey agree";
    h.host.Release(grey);
    for (Handle p : {a, twin, other}) h.host.Release(p);
  }
  // One past the writer's limit: no copy without an alpha channel, one with it.
  Handle wide = h.Noise(32768, 1, 3), wideAlpha = h.Noise(32768, 1, 3, true);
  EXPECT_EQ(h.Gray(wide, 0), nullptr);
  Handle grey = h.Gray(wideAlpha, 0);
  EXPECT_NE(grey, nullptr);
  h.Finish({wide, wideAlpha, grey});
}

TEST(Extremes, ThinPicturesOnADesktopHost) {
  Host h;
  CheckShapes(h);
}

TEST(Extremes, ThinPicturesOnAConsoleHost) {
  Host h(HostConfig{.app = AppKind::Console});
  CheckShapes(h);
}

int64_t StatusKiB(const char* file, const char* field) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  return -1;
}

TEST(Extremes, GibibytePictureHashedAndComparedInPlace) {
  if (QUILLMARK_SANITIZED) GTEST_SKIP() << "1 GiB picture skipped under sanitizers";
  if (StatusKiB("/proc/meminfo", "MemAvailable:") < 4LL << 20)
    GTEST_SKIP() << "less than 4 GiB available";
  constexpr int64_t kSide = 16384;
  Host h;
  PictureSpec spec;
  spec.width = spec.height = kSide;
  Handle p = h.host.NewPicture(spec);  // opaque white, premultiplied-first layout (blue at 3)
  const int64_t rowBytes = h.host.Info(p).rowBytes;
  for (int64_t y = 0; y < kSide; y += 97)
    h.host.SetPixel(p, (y * 31) % kSide, y, Rgba{1, 2, 3, 255});
  const int64_t afterPicture = StatusKiB("/proc/self/status", "VmHWM:");

  // The reference, a row at a time.
  uint32_t crc = 0;
  std::vector<uint8_t> blue(static_cast<size_t>(kSide));
  for (int64_t y = 0; y < kSide; ++y) {
    const uint8_t* row = h.host.RowAddress(p, y);
    for (int64_t x = 0; x < kSide; ++x) blue[size_t(x)] = row[4 * x + 3];
    crc = uint32_t(crc32(crc, blue.data(), uInt(blue.size())));
  }
  EXPECT_EQ(h.Hash(p), crc);
  EXPECT_EQ(h.Compare(p, p, 0), 0.0);
  EXPECT_EQ(h.Compare(p, p, -1), 1.0);
  EXPECT_EQ(h.Brightness(p, p, 2, 0), 0.0);
  const int64_t peak = StatusKiB("/proc/self/status", "VmHWM:");
  std::printf(
      "1 GiB picture: %lld bytes per row, peak %lld MiB after making it, %lld MiB after "
      "hashing and comparing\n",
      (long long)rowBytes, (long long)(afterPicture >> 10), (long long)(peak >> 10));
  EXPECT_LT(peak - afterPicture, 64LL << 10) << "the methods used more than 64 MiB of their own";
  h.Finish({p});
}

}  // namespace

namespace {

// Two GD pictures reported as 65536 x 65537 (2^32 + 2^16 pixels, past any 32-bit count), each
// row the picture's own first row, reached through a row table: thresholds that count every
// pair or none decide without reading, and the fraction keeps its 64-bit denominator.
TEST(Extremes, ComparisonsOfMoreThan2To32Pixels) {
  // The plug-in picks its table by this same code; the portable one reads every pixel.
  if (quillmark::Kernels().name == std::string("scalar"))
    GTEST_SKIP() << "the portable kernels read all 2^32 pixels";
  Host h(HostConfig{.app = AppKind::Console});
  Handle a = h.Noise(4, 1, 11), b = h.Noise(4, 1, 12);
  for (Handle p : {a, b}) h.host.SetLockFault(p, {.repeatedRows = std::pair{65536, 65537}});
  EXPECT_EQ(h.Compare(a, b, -1), 1.0);
  EXPECT_EQ(h.Compare(a, b, kMin), 1.0);
  EXPECT_EQ(h.Compare(a, b, 3 * 255 * 255), 0.0);
  for (int64_t mode = 0; mode < 4; ++mode) {
    EXPECT_EQ(h.Brightness(a, b, mode, -1), 1.0) << mode;
    EXPECT_EQ(h.Brightness(a, b, mode, 255 * 255), 0.0) << mode;
  }
  h.Finish({a, b});
}

}  // namespace
