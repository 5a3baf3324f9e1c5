// Every kernel of every table on random rows of widths 0 to 67 (each tail length of each vector
// width), at unaligned addresses, against the portable table; nothing past the row changes.
#include <random>

#include "tests/kernels/KernelTestSupport.h"

namespace quillmark::testing {
namespace {

// Runs each kernel of the table named by the test parameter and its portable counterpart on the
// same random bytes, and requires equal results. Rows live in GuardedRow buffers that start one
// byte in and end in a guard area, so a kernel that writes before or after its pixels changes a
// byte the test looks at. For each width, four trials build a row and a close variant of it, then
// go through the layout groups, modes and thresholds. Kernels that write get fresh copies, and the
// two source rows are compared with saved copies at the end.
constexpr int kMaxWidth = 67;
constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A row at an odd address, followed by guard bytes.
struct GuardedRow {
  std::vector<uint8_t> storage;
  int64_t width;
  uint8_t* data() { return storage.data() + 1; }
  // Checks the byte in front of the row as well as those behind it. For width 2 the pixels fill
  // storage[1] to storage[8], so the scan starts at 9 and storage[0] is tested last.
  bool GuardIntact() const {
    for (size_t i = 1 + 4 * static_cast<size_t>(width); i < storage.size(); ++i) {
      if (storage[i] != kGuardByte) return false;
    }
    return storage[0] == kGuardByte;
  }
};

GuardedRow RandomRow(std::mt19937& random, int64_t width) {
  GuardedRow row{std::vector<uint8_t>(1 + 4 * width + kGuard, kGuardByte), width};
  for (int64_t i = 0; i < 4 * width; ++i) row.data()[i] = static_cast<uint8_t>(random());
  return row;
}

// b near a: most pixels move by a few steps, some not at all, some anywhere.
GuardedRow NearRow(std::mt19937& random, GuardedRow& a) {
  GuardedRow b = a;
  for (int64_t i = 0; i < 4 * a.width; ++i) {
    const uint32_t pick = random() % 8;
    if (pick < 2) continue;
    b.data()[i] = pick == 7
                      ? static_cast<uint8_t>(random())
                      : static_cast<uint8_t>(a.data()[i] + static_cast<int>(random() % 7) - 3);
  }
  return b;
}

class RowTailTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RowTailTest, MatchesScalarAtEveryWidth) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  const KernelTable& ref = ScalarKernels();
  // The fixed seed gives each table the same rows on each run, so the width and trial in a failure
  // message are enough to reproduce it.
  std::mt19937 random(2024);
  // 195075 is 3 * 255 * 255, the largest squared distance over three 8-bit channels; 65025 below
  // is 255 * 255, the same limit for one level.
  const int64_t colourThresholds[] = {INT64_MIN, -1, 0, 1, 8, 30, 1000, 195074, 195075};
  const int64_t levelThresholds[] = {INT64_MIN, -1, 0, 1, 2, 9, 100, 65024, 65025};
  for (int64_t width = 0; width <= kMaxWidth; ++width) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(::testing::Message() << "width " << width << " trial " << trial);
      GuardedRow a = RandomRow(random, width);
      GuardedRow b = NearRow(random, a);
      const GuardedRow a0 = a, b0 = b;
      for (int g = 0; g < kLayoutGroups; ++g) {
        EXPECT_EQ(t->hashRow[g](0xFFFFFFFFu, a.data(), width),
                  ref.hashRow[g](0xFFFFFFFFu, a.data(), width))
            << "hash group " << g;
        for (int64_t threshold : colourThresholds) {
          EXPECT_EQ(t->countColourDiff[g](a.data(), b.data(), width, threshold),
                    ref.countColourDiff[g](a.data(), b.data(), width, threshold))
              << "colour group " << g << " threshold " << threshold;
        }
        for (int m = 0; m < kModes; ++m) {
          for (int64_t threshold : levelThresholds) {
            EXPECT_EQ(t->countBrightnessDiff[g][m](a.data(), b.data(), width, threshold),
                      ref.countBrightnessDiff[g][m](a.data(), b.data(), width, threshold))
                << "brightness group " << g << " mode " << m << " threshold " << threshold;
          }
          GuardedRow got = a, want = a;
          t->greyInPlace[g][m](got.data(), width);
          ref.greyInPlace[g][m](want.data(), width);
          EXPECT_EQ(got.storage, want.storage) << "in place group " << g << " mode " << m;
          // Equal storage alone would also hold if both tables overran the row with the same
          // bytes, so the guard is checked by itself.
          EXPECT_TRUE(got.GuardIntact()) << "in place group " << g << " mode " << m;
          for (int d = 0; d < kLayoutGroups; ++d) {
            // Both destinations start from the same old pixels, so a byte that one kernel writes
            // and the other leaves alone shows up as a difference.
            GuardedRow gotCopy = b0, wantCopy = b0;
            t->greyCopy[g][d][m](a.data(), gotCopy.data(), width);
            ref.greyCopy[g][d][m](a.data(), wantCopy.data(), width);
            EXPECT_EQ(gotCopy.storage, wantCopy.storage)
                << "copy " << g << " -> " << d << " mode " << m;
            EXPECT_TRUE(gotCopy.GuardIntact()) << "copy " << g << " -> " << d << " mode " << m;
          }
        }
      }
      // Read-only kernels and copies leave their sources alone.
      EXPECT_EQ(a.storage, a0.storage);
      EXPECT_EQ(b.storage, b0.storage);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, RowTailTest, ::testing::ValuesIn(kTableNames), TableName());

}  // namespace
}  // namespace quillmark::testing
