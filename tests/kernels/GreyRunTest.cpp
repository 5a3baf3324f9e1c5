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

// Luma modes: a colour pixel whose decimal sum is a whole level but that the double formula
// gives the level below, and then a grey pixel that it lowers, at every two positions of 64
// among colours off any whole level; and stretches of 1 to 160 grey pixels at every offset of
// 16 among such colours. The vector loops take these pixels by other ways than the colours
// around them, and switch between those ways at them.
TEST_P(GreyRunTest, MultiplesAndGreyStretchesAtEveryPosition) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  const KernelTable& ref = ScalarKernels();
  struct Case {
    int mode, r, g, b, grey;
    int weights[3], divisor;
  };
  // 0.2126 * 0 + 0.7152 * 28 + 0.0722 * 152 = 31 gives 30; 0.299 * 0 + 0.587 * 72 + 0.114 * 24
  // = 45 gives 44; greys 5 and 1 give 4 and 0.
  const Case cases[] = {{2, 0, 28, 152, 5, {2126, 7152, 722}, 10000},
                        {3, 0, 72, 24, 1, {299, 587, 114}, 1000}};
  constexpr int64_t kWidth = 224;
  for (const Case& c : cases) {
    ASSERT_LT(RefGrey(c.mode, c.r, c.g, c.b) * c.divisor,
              c.weights[0] * c.r + c.weights[1] * c.g + c.weights[2] * c.b);
    ASSERT_EQ(RefGrey(c.mode, c.grey, c.grey, c.grey), c.grey - 1);
    for (int group = 0; group < kLayoutGroups; ++group) {
      SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " group " << group);
      std::vector<uint8_t> colours(4 * kWidth);
      int g = 0;
      for (int64_t x = 0; x < kWidth; ++x) {
        do {
          g = (g + 37) % 256;
        } while ((c.weights[0] * 200 + c.weights[1] * g + c.weights[2] * 90) % c.divisor == 0);
        SetPixel(group, &colours[4 * x], 200, g, 90, static_cast<int>(x));
      }
      const auto check = [&](const std::vector<uint8_t>& row, int64_t a, int64_t b) {
        std::vector<uint8_t> got = row, want = row, copy(row.size());
        t->greyInPlace[group][c.mode](got.data(), kWidth);
        ref.greyInPlace[group][c.mode](want.data(), kWidth);
        ASSERT_EQ(got, want) << "in place, at " << a << " and " << b;
        t->greyCopyCached[group][group][c.mode](row.data(), copy.data(), kWidth);
        ASSERT_EQ(copy, want) << "copied, at " << a << " and " << b;
      };
      for (int64_t at = 0; at < 64; ++at) {
        for (int64_t grey = at + 1; grey <= 64; ++grey) {
          std::vector<uint8_t> row = colours;
          SetPixel(group, &row[4 * at], c.r, c.g, c.b, 7);
          SetPixel(group, &row[4 * grey], c.grey, c.grey, c.grey, 7);
          check(row, at, grey);
        }
      }
      for (int64_t at = 0; at < 16; ++at) {
        for (int64_t length = 1; length <= 160; ++length) {
          std::vector<uint8_t> row = colours;
          for (int64_t x = at; x < at + length; ++x) {
            const int v = static_cast<int>((c.grey + x) % 256);
            SetPixel(group, &row[4 * x], v, v, v, 7);
          }
          check(row, at, at + length);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, GreyRunTest, ::testing::ValuesIn(kTableNames), TableName());

}  // namespace
}  // namespace quillmark::testing
