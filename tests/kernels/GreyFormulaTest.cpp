// Grey levels of every table against the formulas: known values, the grey ramp, and every
// (R, G, B) in every layout group, in place and copied into every destination group.
#include <algorithm>
#include <tuple>

#include "tests/kernels/KernelTestSupport.h"

namespace quillmark::testing {
namespace {

class GreyKnownTest : public ::testing::TestWithParam<const char*> {};

// Writes `copies` of one pixel, greys them in place and copied to each group, and returns the
// levels found; fails when the pixels disagree or a fourth byte is wrong.
int GreyOf(const KernelTable& t, int group, int mode, int r, int g, int b) {
  constexpr int kCopies = 19;  // vector steps and a tail
  std::vector<uint8_t> src(4 * kCopies);
  for (int i = 0; i < kCopies; ++i) SetPixel(group, &src[4 * i], r, g, b, 77);
  std::vector<uint8_t> inPlace = src;
  t.greyInPlace[group][mode](inPlace.data(), kCopies);
  const int level = inPlace[kOffsets[group].r];
  for (int dst = 0; dst < kLayoutGroups; ++dst) {
    std::vector<uint8_t> copy(4 * kCopies, 0xEE);
    t.greyCopy[group][dst][mode](src.data(), copy.data(), kCopies);
    std::vector<uint8_t> expected(4 * kCopies);
    for (int i = 0; i < kCopies; ++i) {
      SetPixel(dst, &expected[4 * i], level, level, level, kGreyFourth[dst]);
    }
    EXPECT_EQ(copy, expected) << "copy to group " << dst;
    if (dst == group) EXPECT_EQ(inPlace, expected) << "in place";
  }
  return level;
}

TEST_P(GreyKnownTest, KnownLevels) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  struct Case {
    int r, g, b;
    int level[kModes];  // -1: not listed
  };
  const Case cases[] = {
      {255, 255, 255, {255, 255, 254, 255}},
      {255, 0, 0, {85, 95, 54, 76}},
      {0, 255, 0, {127, 127, 182, 149}},
      {0, 0, 255, {42, 31, 18, 29}},
      {100, 150, 200, {141, 137, 142, 140}},
      {200, 100, 50, {125, 131, 117, 124}},
      {1, 1, 1, {1, 1, 1, 0}},
      {128, 128, 128, {128, 128, -1, 127}},
      {5, 5, 5, {5, 5, 4, -1}},
      {0, 0, 6, {1, 0, 0, 0}},
      {1, 1, 0, {0, 0, 0, 0}},
      {0, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int group = 0; group < kLayoutGroups; ++group) {
      for (int mode = 0; mode < kModes; ++mode) {
        if (c.level[mode] < 0) continue;
        SCOPED_TRACE(::testing::Message() << "(" << c.r << ", " << c.g << ", " << c.b << ") group "
                                          << group << " mode " << mode);
        EXPECT_EQ(GreyOf(*t, group, mode, c.r, c.g, c.b), c.level[mode]);
      }
    }
  }
}

// Integer modes keep every grey; the luma modes lower a known set of greys by one.
TEST_P(GreyKnownTest, GreyRamp) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  for (int group = 0; group < kLayoutGroups; ++group) {
    std::vector<int> lowered[kModes];
    for (int mode = 0; mode < kModes; ++mode) {
      std::vector<uint8_t> row(4 * 256);
      for (int v = 0; v < 256; ++v) SetPixel(group, &row[4 * v], v, v, v, 0);
      t->greyInPlace[group][mode](row.data(), 256);
      for (int v = 0; v < 256; ++v) {
        const int level = row[4 * v + kOffsets[group].r];
        ASSERT_TRUE(level == v || level == v - 1) << "grey " << v << " mode " << mode;
        if (level != v) lowered[mode].push_back(v);
      }
    }
    EXPECT_TRUE(lowered[0].empty());
    EXPECT_TRUE(lowered[1].empty());
    ASSERT_EQ(lowered[2].size(), 62u);
    EXPECT_EQ(std::vector<int>(lowered[2].begin(), lowered[2].begin() + 5),
              (std::vector<int>{5, 7, 10, 13, 14}));
    EXPECT_EQ(lowered[2].back(), 255);
    ASSERT_EQ(lowered[3].size(), 65u);
    EXPECT_EQ(std::vector<int>(lowered[3].begin(), lowered[3].begin() + 5),
              (std::vector<int>{1, 2, 4, 8, 11}));
    EXPECT_EQ(lowered[3].back(), 254);
  }
}

// The fourth byte is never read, and every grey pixel ends opaque.
TEST_P(GreyKnownTest, FourthByteIgnoredAndOpaque) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  // Layout 4: alpha 0, then R, G, B.
  uint8_t alphaFirst[4] = {0, 10, 20, 30};
  t->greyInPlace[kAlphaFirst][0](alphaFirst, 1);
  EXPECT_EQ(std::vector<uint8_t>(alphaFirst, alphaFirst + 4),
            (std::vector<uint8_t>{255, 18, 18, 18}));
  // Layout 8: blue, green, red, then GD alpha 127.
  for (int mode = 0; mode < kModes; ++mode) {
    uint8_t gd[4] = {255, 255, 255, 127};
    t->greyInPlace[kGdPixel][mode](gd, 1);
    const uint8_t level = mode == 2 ? 254 : 255;
    EXPECT_EQ(std::vector<uint8_t>(gd, gd + 4), (std::vector<uint8_t>{level, level, level, 0}))
        << "mode " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, GreyKnownTest, ::testing::ValuesIn(kTableNames), TableName());

class GreyExhaustiveTest : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(GreyExhaustiveTest, EveryColourEveryGroup) {
  const auto [name, mode] = GetParam();
  QM_PIXEL_TABLE_OR_SKIP(name, t);
  // Levels by (r << 16 | g << 8 | b), from the plainly written formula.
  std::vector<uint8_t> expected(1 << 24);
  for (int rgb = 0; rgb < (1 << 24); ++rgb) {
    expected[rgb] = static_cast<uint8_t>(RefGrey(mode, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
  }
  constexpr int kWidth = 1 << 16;  // one red value: every green and blue
  const int redStep = kSanitized ? 37 : 1;
  std::vector<uint8_t> src(4 * kWidth), row(4 * kWidth), copy(4 * kWidth);
  std::vector<uint8_t> mixed(8 * kWidth), mixedCopy(8 * kWidth);
  int greyLevels[256];
  for (int v = 0; v < 256; ++v) greyLevels[v] = expected[v << 16 | v << 8 | v];
  for (int group = 0; group < kLayoutGroups; ++group) {
    const Offsets& o = kOffsets[group];
    for (int r = 0; r < 256; r += redStep) {
      for (int gb = 0; gb < kWidth; ++gb) SetPixel(group, &src[4 * gb], r, gb >> 8, gb & 0xFF, gb);
      const uint8_t* want = &expected[r << 16];
      row = src;
      t->greyInPlace[group][mode](row.data(), kWidth);
      for (int i = 0; i < kWidth; ++i) {
        const uint8_t* p = &row[4 * i];
        if (p[o.r] != want[i] || p[o.g] != want[i] || p[o.b] != want[i] ||
            p[o.fourth] != kGreyFourth[group]) {
          FAIL() << "in place, group " << group << " mode " << mode << " at (" << r << ", "
                 << (i >> 8) << ", " << (i & 0xFF) << "): got " << int{p[o.r]} << ", want "
                 << int{want[i]};
        }
      }
      // The same colours each beside a grey pixel (all 256 levels in turn): every step holds
      // both, as photographs and grey-and-colour runs do, which the vector tables grey by
      // another loop than the noise above.
      for (int gb = 0; gb < kWidth; ++gb) {
        SetPixel(group, &mixed[8 * gb], r, gb >> 8, gb & 0xFF, gb);
        SetPixel(group, &mixed[8 * gb + 4], gb & 0xFF, gb & 0xFF, gb & 0xFF, r);
      }
      mixedCopy = mixed;
      t->greyInPlace[group][mode](mixedCopy.data(), 2 * kWidth);
      for (const bool inPlace : {true, false}) {
        if (!inPlace) t->greyCopy[group][group][mode](mixed.data(), mixedCopy.data(), 2 * kWidth);
        for (int i = 0; i < 2 * kWidth; ++i) {
          const uint8_t* p = &mixedCopy[4 * i];
          const int level = i % 2 == 0 ? want[i / 2] : greyLevels[(i / 2) & 0xFF];
          if (p[o.r] != level || p[o.g] != level || p[o.b] != level ||
              p[o.fourth] != kGreyFourth[group]) {
            FAIL() << (inPlace ? "in place" : "copy") << " beside grey, group " << group << " mode "
                   << mode << " at pixel " << i << " (red " << r << "): got " << int{p[o.r]}
                   << ", want " << level;
          }
        }
      }
      for (int dst = 0; dst < kLayoutGroups; ++dst) {
        const Offsets& d = kOffsets[dst];
        t->greyCopy[group][dst][mode](src.data(), copy.data(), kWidth);
        for (int i = 0; i < kWidth; ++i) {
          const uint8_t* p = &copy[4 * i];
          if (p[d.r] != want[i] || p[d.g] != want[i] || p[d.b] != want[i] ||
              p[d.fourth] != kGreyFourth[dst]) {
            FAIL() << "copy " << group << " -> " << dst << " mode " << mode << " at (" << r << ", "
                   << (i >> 8) << ", " << (i & 0xFF) << "): got " << int{p[d.r]} << ", want "
                   << int{want[i]};
          }
        }
      }
    }
  }
}

std::string ExhaustiveName(const ::testing::TestParamInfo<std::tuple<const char*, int>>& info) {
  return TestNameOf(std::get<0>(info.param)) + "_mode" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Tables, GreyExhaustiveTest,
                         ::testing::Combine(::testing::ValuesIn(kTableNames),
                                            ::testing::Range(0, kModes)),
                         ExhaustiveName);

}  // namespace
}  // namespace quillmark::testing
