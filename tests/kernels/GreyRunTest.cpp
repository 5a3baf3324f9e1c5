// Long rows whose pixels switch between grey runs, colour noise and pixels near an integer
// level, greyed by every table in place and copied at every destination alignment, against the
// portable table: rows long enough to bypass the caches and rows just short of it, with guard
// bytes on both sides of the destination.
#include <random>

#include "tests/kernels/KernelTestSupport.h"

namespace quillmark::testing {
namespace {

constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Segments of 1 to 40 pixels: all grey, noise, near grey (channels one apart), one colour, or
// one channel off grey with the fourth byte equal to the others (the fourth is never read).
std::vector<uint8_t> MixedRow(std::mt19937& random, int group, int64_t width) {
  std::vector<uint8_t> row(4 * static_cast<size_t>(width));
  int64_t x = 0;
  while (x < width) {
    const int kind = static_cast<int>(random() % 6);
    const int64_t end = std::min<int64_t>(width, x + 1 + random() % 40);
    const int r0 = static_cast<int>(random() % 256), g0 = static_cast<int>(random() % 256),
              b0 = static_cast<int>(random() % 256);
    for (; x < end; ++x) {
      const int v = static_cast<int>(random() % 256);
      const int fourth = static_cast<int>(random() % 256);
      uint8_t* p = &row[4 * static_cast<size_t>(x)];
      switch (kind) {
        case 0:
          SetPixel(group, p, v, v, v, fourth);
          break;
        case 1:
          SetPixel(group, p, static_cast<int>(random()), static_cast<int>(random()),
                   static_cast<int>(random()), fourth);
          break;
        case 2:
          SetPixel(group, p, v, std::min(255, v + 1), std::max(0, v - 1), fourth);
          break;
        case 3:
          SetPixel(group, p, r0, g0, b0, fourth);
          break;
        case 4:
          SetPixel(group, p, v, v, (v + 1 + b0 % 255) % 256, v);
          break;
        default:
          SetPixel(group, p, (v + 1 + r0 % 255) % 256, v, v, v);
          break;
      }
    }
  }
  return row;
}

class GreyRunTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GreyRunTest, LongMixedRowsAtEveryAlignment) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  const KernelTable& ref = ScalarKernels();
  std::mt19937 random(77);
  // Around the 1024 pixels from which copies bypass the caches, and a 4K row.
  const int64_t widths[] = {1016, 1023, 1024, 1025, 1031, 1032, 1039, 3843};
  const int offsetStep = kSanitized ? 5 : 1;
  for (int64_t width : widths) {
    const size_t bytes = 4 * static_cast<size_t>(width);
    for (int src = 0; src < kLayoutGroups; ++src) {
      const std::vector<uint8_t> row = MixedRow(random, src, width);
      for (int mode = 0; mode < kModes; ++mode) {
        SCOPED_TRACE(::testing::Message()
                     << "width " << width << " group " << src << " mode " << mode);
        std::vector<uint8_t> got = row, want = row;
        t->greyInPlace[src][mode](got.data(), width);
        ref.greyInPlace[src][mode](want.data(), width);
        ASSERT_EQ(got, want) << "in place";
        for (int dst = 0; dst < kLayoutGroups; ++dst) {
          std::vector<uint8_t> expected(bytes);
          ref.greyCopy[src][dst][mode](row.data(), expected.data(), width);
          // Every byte offset within two 32-byte blocks: 4-byte aligned ones stream.
          std::vector<uint8_t> storage(kGuard + 32 + 36 + bytes + kGuard);
          for (int offset = 0; offset < 36; offset += offsetStep) {
            std::fill(storage.begin(), storage.end(), kGuardByte);
            uint8_t* base = storage.data() + kGuard;
            const uintptr_t misalign = reinterpret_cast<uintptr_t>(base) % 32;
            uint8_t* out = base + (32 - misalign) % 32 + offset;
            for (const bool cached : {false, true}) {
              std::fill(storage.begin(), storage.end(), kGuardByte);
              (cached ? t->greyCopyCached : t->greyCopy)[src][dst][mode](row.data(), out, width);
              ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out))
                  << (cached ? "cached " : "") << "copy to group " << dst << " at offset "
                  << offset;
              for (uint8_t* p = storage.data(); p < out; ++p) ASSERT_EQ(*p, kGuardByte);
              for (uint8_t* p = out + bytes; p < storage.data() + storage.size(); ++p)
                ASSERT_EQ(*p, kGuardByte);
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, GreyRunTest, ::testing::ValuesIn(kTableNames), TableName());

}  // namespace
}  // namespace quillmark::testing
