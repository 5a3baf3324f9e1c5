// The two counting kernels of every table: thresholds at their edges, and the brightness
// decisions over every (R, G, B), where the luma modes sit on the last bit of each sum.
#include <array>
#include <climits>
#include <cmath>
#include <iterator>
#include <random>
#include <tuple>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "operations/kernels/VectorRows.h"
#include "tests/kernels/KernelTestSupport.h"

namespace quillmark::testing {
namespace {

constexpr int kRowWidth = 37;  // vector steps and a tail

struct PairRows {
  std::vector<uint8_t> a, b;
};

// kRowWidth copies of one pixel pair; the fourth bytes differ, as they may.
PairRows RowsOf(int group, const int pa[3], const int pb[3]) {
  PairRows rows{std::vector<uint8_t>(4 * kRowWidth), std::vector<uint8_t>(4 * kRowWidth)};
  for (int i = 0; i < kRowWidth; ++i) {
    SetPixel(group, &rows.a[4 * i], pa[0], pa[1], pa[2], i);
    SetPixel(group, &rows.b[4 * i], pb[0], pb[1], pb[2], 255 - i);
  }
  return rows;
}

class CountEdgesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CountEdgesTest, ColourThresholds) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  struct Case {
    int a[3], b[3];
    int64_t threshold;
    bool counts;
  };
  const Case cases[] = {
      {{10, 20, 30}, {10, 20, 30}, 0, false},
      {{10, 20, 30}, {10, 20, 30}, -1, true},
      {{10, 20, 30}, {10, 20, 30}, INT64_MIN, true},
      {{0, 0, 0}, {3, 4, 0}, 0, true},
      {{0, 0, 0}, {3, 4, 0}, 24, true},
      {{0, 0, 0}, {3, 4, 0}, 25, false},
      {{3, 4, 0}, {0, 0, 0}, 24, true},
      {{0, 0, 0}, {255, 255, 255}, 195074, true},
      {{255, 255, 255}, {0, 0, 0}, 195075, false},
      {{0, 0, 0}, {255, 255, 255}, INT64_MAX, false},
      {{0, 0, 0}, {255, 255, 254}, 194565, true},
      {{0, 0, 0}, {255, 255, 254}, 194566, false},
      {{9, 0, 0}, {0, 0, 0}, 80, true},
      {{0, 0, 9}, {0, 0, 0}, 81, false},
      // Distances either side of 65535, where 16-bit sums of squares saturate.
      {{0, 0, 0}, {255, 22, 5}, 65533, true},
      {{0, 0, 0}, {255, 22, 5}, 65534, false},
      {{0, 0, 0}, {255, 23, 0}, 65534, true},
      {{255, 23, 0}, {0, 0, 0}, 65553, true},
      {{0, 0, 0}, {255, 23, 0}, 65554, false},
  };
  for (int group = 0; group < kLayoutGroups; ++group) {
    for (const Case& c : cases) {
      const PairRows rows = RowsOf(group, c.a, c.b);
      EXPECT_EQ(t->countColourDiff[group](rows.a.data(), rows.b.data(), kRowWidth, c.threshold),
                c.counts ? kRowWidth : 0)
          << "group " << group << " threshold " << c.threshold << " (" << c.a[0] << ", " << c.a[1]
          << ", " << c.a[2] << ") vs (" << c.b[0] << ", " << c.b[1] << ", " << c.b[2] << ")";
    }
    EXPECT_EQ(t->countColourDiff[group](nullptr, nullptr, 0, -1), 0);
  }
}

TEST_P(CountEdgesTest, BrightnessThresholds) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  struct Case {
    int a[3], b[3];
    int64_t threshold;
    int counts[kModes];
  };
  const Case cases[] = {
      // Y 5/6 = 0, 7 >> 3 = 0, 0.9278, 0.8859999999999999.
      {{1, 1, 0}, {0, 0, 0}, 0, {0, 0, 1, 1}},
      {{0, 0, 6}, {0, 0, 0}, 0, {1, 0, 1, 1}},
      // Y 85 and 85; d² 100; 4538.85; 554.37.
      {{255, 0, 0}, {0, 170, 0}, 0, {0, 1, 1, 1}},
      {{255, 0, 0}, {0, 170, 0}, 99, {0, 1, 1, 1}},
      {{255, 0, 0}, {0, 170, 0}, 100, {0, 0, 1, 1}},
      {{255, 0, 0}, {0, 170, 0}, 554, {0, 0, 1, 1}},
      {{255, 0, 0}, {0, 170, 0}, 555, {0, 0, 1, 0}},
      {{255, 0, 0}, {0, 170, 0}, 4538, {0, 0, 1, 0}},
      {{255, 0, 0}, {0, 170, 0}, 4539, {0, 0, 0, 0}},
      // White against black: 65025 in modes 0, 1, 3; just below in mode 2.
      {{255, 255, 255}, {0, 0, 0}, 65024, {1, 1, 1, 1}},
      {{0, 0, 0}, {255, 255, 255}, 65025, {0, 0, 0, 0}},
      {{0, 0, 0}, {255, 255, 255}, INT64_MAX, {0, 0, 0, 0}},
      {{60, 60, 60}, {60, 60, 60}, 0, {0, 0, 0, 0}},
      // Luma differences of 0.0012 and 0.002 whose sums in 2^-15 units are equal (modes 2, 3).
      {{0, 16, 27}, {63, 0, 0}, 0, {1, 1, 1, 1}},
      {{0, 40, 0}, {24, 0, 143}, 0, {1, 1, 1, 1}},
      // Different colours whose luma sums in whole numbers are equal (modes 2, 3): the double
      // formula's difference is a few ulps, or 0.
      {{51, 0, 147}, {0, 30, 0}, 0, {1, 1, 1, 1}},
      {{99, 48, 195}, {48, 78, 48}, 0, {1, 1, 0, 1}},
      {{97, 37, 65}, {37, 73, 37}, 0, {1, 1, 1, 1}},
      {{60, 0, 28}, {0, 36, 0}, 0, {1, 1, 1, 0}},
      {{60, 60, 60}, {60, 60, 60}, -1, {1, 1, 1, 1}},
      {{60, 60, 60}, {60, 60, 60}, INT64_MIN, {1, 1, 1, 1}},
  };
  for (int group = 0; group < kLayoutGroups; ++group) {
    for (const Case& c : cases) {
      const PairRows rows = RowsOf(group, c.a, c.b);
      for (int mode = 0; mode < kModes; ++mode) {
        EXPECT_EQ(t->countBrightnessDiff[group][mode](rows.a.data(), rows.b.data(), kRowWidth,
                                                      c.threshold),
                  c.counts[mode] * kRowWidth)
            << "group " << group << " mode " << mode << " threshold " << c.threshold << " ("
            << c.a[0] << ", " << c.a[1] << ", " << c.a[2] << ") vs (" << c.b[0] << ", " << c.b[1]
            << ", " << c.b[2] << ")";
      }
    }
  }
}

// Rows of one pair, long enough that every pixel's count passes through any narrow counter a
// table keeps per lane (8-bit level counters: 255 steps; 16-bit colour counters: 32767 steps of
// two counts), against thresholds around the largest a 16-bit sum holds, and above what any
// 32-bit one does.
TEST_P(CountEdgesTest, LongRowsOfOnePairCountEveryPixel) {
  QM_PIXEL_TABLE_OR_SKIP(GetParam(), t);
  constexpr int64_t kLevelRow = 16 * 255 * 2 + 16 * 3 + 5;  // two blocks of 255 steps and more
  constexpr int64_t kColourRow = 16 * 32768 + 16 * 3 + 5;   // past 65535 in each 16-bit lane
  constexpr int64_t kAbove32Bits = int64_t{1} << 32;
  const int black[3] = {0, 0, 0}, white[3] = {255, 255, 255}, red[3] = {255, 23, 0};
  struct Case {
    const int* a;
    const int* b;
    int64_t width;
    int64_t threshold;
    bool colour;         // counts by colour distance (195075 white, 65554 red)
    int counts[kModes];  // by brightness
  };
  const Case cases[] = {
      {black, white, 4096, 0, true, {1, 1, 1, 1}},  // 256 steps of 16 pixels exactly
      {white, black, kLevelRow, 0, true, {1, 1, 1, 1}},
      {black, white, kLevelRow, 65024, true, {1, 1, 1, 1}},
      {black, white, kLevelRow, 65025, true, {0, 0, 0, 0}},
      {black, white, kLevelRow, 65534, true, {0, 0, 0, 0}},
      {black, white, kLevelRow, 65535, true, {0, 0, 0, 0}},
      {white, black, kLevelRow, 65536, true, {0, 0, 0, 0}},
      {black, white, kLevelRow, 195074, true, {0, 0, 0, 0}},
      {black, white, kLevelRow, 195075, false, {0, 0, 0, 0}},
      {black, white, kLevelRow, kAbove32Bits, false, {0, 0, 0, 0}},
      {black, white, kLevelRow, kAbove32Bits + 1, false, {0, 0, 0, 0}},
      {red, black, kLevelRow, 65535, true, {0, 0, 0, 0}},
      {black, red, kLevelRow, 65553, true, {0, 0, 0, 0}},
      {black, red, kLevelRow, 65554, false, {0, 0, 0, 0}},
      {black, white, kColourRow, 0, true, {1, 1, 1, 1}},
      {white, black, kColourRow, 65535, true, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int group = 0; group < kLayoutGroups; ++group) {
      SCOPED_TRACE(::testing::Message()
                   << "group " << group << ", width " << c.width << ", threshold " << c.threshold
                   << " (" << c.a[0] << ", " << c.a[1] << ", " << c.a[2] << ") vs (" << c.b[0]
                   << ", " << c.b[1] << ", " << c.b[2] << ")");
      std::vector<uint8_t> a(4 * c.width), b(4 * c.width);
      for (int64_t i = 0; i < c.width; ++i) {
        SetPixel(group, &a[4 * i], c.a[0], c.a[1], c.a[2], 255);
        SetPixel(group, &b[4 * i], c.b[0], c.b[1], c.b[2], 0);
      }
      EXPECT_EQ(t->countColourDiff[group](a.data(), b.data(), c.width, c.threshold),
                c.colour ? c.width : 0);
      // Over the longest rows, the brightness counts at one threshold only (for time).
      if (c.width == kColourRow && c.threshold != 0) continue;
      for (int mode = 0; mode < kModes; ++mode) {
        EXPECT_EQ(t->countBrightnessDiff[group][mode](a.data(), b.data(), c.width, c.threshold),
                  c.counts[mode] * c.width)
            << "mode " << mode;
      }
    }
  }
}

// Integer modes: grey (v, v, v) against black differs by v levels for every v, against every
// threshold (a kernel may compare |d| with the threshold's root instead of d² with it).
TEST_P(CountEdgesTest, LevelDifferencesAgainstEveryThreshold) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  constexpr int kWidth = 256 + 5;  // vector steps and a tail of equal pixels
  const int step = kSanitized ? 97 : 1;
  std::vector<uint8_t> a(4 * kWidth), b(4 * kWidth);
  for (int group = 0; group < kLayoutGroups; ++group) {
    for (int i = 0; i < kWidth; ++i) {
      const int v = i < 256 ? i : 0;
      SetPixel(group, &a[4 * i], v, v, v, i);
      SetPixel(group, &b[4 * i], 0, 0, 0, 0);
    }
    int64_t above = 255;  // levels v with v * v > threshold
    for (int64_t threshold = 0; threshold < kMaxLevelDistance; threshold += step) {
      while (above > 0 && (256 - above) * (256 - above) <= threshold) --above;
      for (int mode = 0; mode < 2; ++mode) {
        const int64_t got =
            t->countBrightnessDiff[group][mode](a.data(), b.data(), kWidth, threshold);
        if (got != above) {
          FAIL() << "group " << group << " mode " << mode << " threshold " << threshold << ": "
                 << got << " counted, " << above << " expected";
        }
      }
    }
  }
}

// Luma modes at thresholds that are no squares: pairs whose fixed-point difference lies inside
// the band around the boundary, on the other side of it than the exact difference (so only the
// double formula decides them right), and pairs just inside and just outside the band's edges.
TEST_P(CountEdgesTest, LumaPairsAroundTheFixedPointBand) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  struct Case {
    int mode;
    int64_t threshold;
    int a[3], b[3];
    int64_t units;  // fixed-point difference minus the boundary sqrt(threshold) * 2^23
    bool inside;    // within the band the double formula decides
    bool counts;
  };
  const Case cases[] = {
      // Fixed point below the boundary, exact difference above it.
      {2, 55, {0, 34, 240}, {161, 0, 0}, -111, true, true},
      {2, 758, {0, 77, 234}, {209, 0, 0}, -136, true, true},
      {2, 9999, {0, 191, 235}, {252, 0, 0}, -184, true, true},
      {2, 62502, {249, 250, 253}, {0, 0, 0}, -251, true, true},
      {3, 39, {0, 88, 239}, {243, 0, 0}, -99, true, true},
      {3, 977, {0, 135, 240}, {252, 0, 0}, -106, true, true},
      {3, 3906, {0, 184, 246}, {246, 0, 0}, -108, true, true},
      {3, 10001, {0, 251, 251}, {254, 0, 0}, -103, true, true},
      // Fixed point above the boundary, exact difference at or below it.
      {2, 70, {137, 0, 0}, {0, 5, 238}, 111, true, false},
      {2, 280, {212, 0, 0}, {0, 16, 234}, 107, true, false},
      {2, 2855, {200, 41, 0}, {0, 0, 255}, 97, true, false},
      {2, 10040, {204, 105, 0}, {0, 0, 253}, 64, true, false},
      {3, 73, {213, 0, 0}, {0, 45, 252}, 87, true, false},
      {3, 746, {231, 0, 0}, {0, 22, 253}, 120, true, false},
      {3, 9174, {246, 87, 0}, {0, 0, 253}, 138, true, false},
      {3, 35922, {242, 247, 0}, {0, 0, 244}, 152, true, false},
      // At the edges of the band (2 * 1024 units below, 2 * 1024 + 1 above).
      {2, 4221, {0, 141, 254}, {255, 0, 0}, -2047, true, false},
      {2, 5574, {0, 160, 200}, {255, 0, 0}, -2048, false, false},
      {2, 9954, {0, 194, 211}, {255, 0, 0}, 2049, true, true},
      {2, 3175, {0, 133, 205}, {252, 0, 0}, 2050, false, true},
      {3, 6479, {0, 239, 139}, {253, 0, 0}, -2047, true, false},
      {3, 3750, {0, 248, 0}, {255, 0, 71}, -2048, false, false},
      {3, 409, {0, 149, 79}, {255, 0, 0}, 2049, true, true},
      {3, 605, {0, 149, 99}, {248, 0, 0}, 2050, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " threshold " << c.threshold << " ("
                                      << c.a[0] << ", " << c.a[1] << ", " << c.a[2] << ") vs ("
                                      << c.b[0] << ", " << c.b[1] << ", " << c.b[2] << ")");
    // The pair still sits where the table says, for the kernels' weights and margin.
    const double* w = kLumaWeights[c.mode - 2];
    int64_t fixed = 0;
    for (int i = 0; i < 3; ++i) fixed += int64_t{FixedWeight(w[i])} * (c.a[i] - c.b[i]);
    const auto boundary =
        static_cast<int64_t>(std::sqrt(static_cast<double>(c.threshold)) * kFixedOne);
    ASSERT_EQ(fixed - boundary, c.units);
    ASSERT_EQ(c.units > -2 * kFixedMargin && c.units <= 2 * kFixedMargin + 1, c.inside);
    ASSERT_EQ(RefBrightnessCounts(c.mode, c.a, c.b, c.threshold), c.counts);
    for (int group = 0; group < kLayoutGroups; ++group) {
      for (const bool swapped : {false, true}) {
        const PairRows rows = swapped ? RowsOf(group, c.b, c.a) : RowsOf(group, c.a, c.b);
        // Rows shorter than a vector step are decided one pair at a time.
        for (const int width : {1, 3, kRowWidth}) {
          EXPECT_EQ(t->countBrightnessDiff[group][c.mode](rows.a.data(), rows.b.data(), width,
                                                          c.threshold),
                    c.counts ? width : 0)
              << "group " << group << (swapped ? ", swapped" : "") << ", width " << width;
        }
      }
    }
  }
}

// Luma pairs whose differences by the whole-number weights (kWholeLumaWeights), m, square
// nearest to threshold * divisor^2 from either side, the closest any pair comes to the
// boundary without lying on it, and pairs on it (m * m equal to that) whose channels differ
// unevenly, which only the double formula decides.
TEST_P(CountEdgesTest, LumaPairsNearestTheBoundary) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  const int64_t thresholds[] = {1, 2, 3, 4, 55, 4096, 9999, 10000, 40000, 62502, 65024};
  for (int mode = 2; mode < kModes; ++mode) {
    const int32_t* w = kWholeLumaWeights[mode - 2];
    const int64_t divisor = kWholeLumaDivisor[mode - 2];
    for (const int64_t threshold : thresholds) {
      const int64_t target = threshold * divisor * divisor;
      const double root = std::sqrt(static_cast<double>(target));
      // For each red and green difference, the blue ones around the boundary.
      struct Found {
        int64_t gap = INT64_MAX;
        int d[3] = {0, 0, 0};
      } above, below;
      std::vector<std::array<int, 3>> ties;
      for (int dr = -255; dr <= 255; ++dr) {
        for (int dg = -255; dg <= 255; ++dg) {
          const double rest = root - (w[0] * dr + w[1] * dg);
          const auto db0 = static_cast<int>(std::floor(rest / w[2]));
          for (int db = db0 - 1; db <= db0 + 2; ++db) {
            if (db < -255 || db > 255) continue;
            const int64_t m = int64_t{w[0]} * dr + int64_t{w[1]} * dg + int64_t{w[2]} * db;
            const int64_t gap = m * m - target;
            Found& side = gap > 0 ? above : below;
            if (gap == 0 && dr != dg && ties.size() < 4) ties.push_back({dr, dg, db});
            if (gap != 0 && std::llabs(gap) < side.gap) side = {std::llabs(gap), {dr, dg, db}};
          }
        }
      }
      std::vector<std::array<int, 3>> diffs = ties;
      if (above.gap != INT64_MAX) diffs.push_back({above.d[0], above.d[1], above.d[2]});
      if (below.gap != INT64_MAX) diffs.push_back({below.d[0], below.d[1], below.d[2]});
      ASSERT_GE(diffs.size(), 2u) << "mode " << mode << " threshold " << threshold;
      for (const auto& d : diffs) {
        int pa[3], pb[3];
        for (int c = 0; c < 3; ++c) {
          pb[c] = d[c] < 0 ? -d[c] : 0;
          pa[c] = pb[c] + d[c];
        }
        const bool counts = RefBrightnessCounts(mode, pa, pb, threshold);
        for (int group = 0; group < kLayoutGroups; ++group) {
          for (const bool swapped : {false, true}) {
            const PairRows rows = swapped ? RowsOf(group, pb, pa) : RowsOf(group, pa, pb);
            // Rows shorter than a vector step are decided one pair at a time.
            for (const int width : {1, 3, kRowWidth}) {
              EXPECT_EQ(t->countBrightnessDiff[group][mode](rows.a.data(), rows.b.data(), width,
                                                            threshold),
                        counts ? width : 0)
                  << "mode " << mode << " threshold " << threshold << " group " << group << " ("
                  << pa[0] << ", " << pa[1] << ", " << pa[2] << ") vs (" << pb[0] << ", " << pb[1]
                  << ", " << pb[2] << ")" << (swapped ? ", swapped" : "") << ", width " << width;
            }
          }
        }
      }
    }
  }
}

// Runs of pairs on the boundary (b = a + 2 on every channel at threshold 4: each decided by
// the double formula) between runs of pairs far apart or equal, of every length around the
// kernels' step counts: a kernel may switch between its loops anywhere in a row.
TEST_P(CountEdgesTest, LumaRunsInAndOutOfTheBand) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  std::mt19937 random(11);
  const int lengths[] = {1, 7, 16, 31, 64, 129, 200, 385, 700};
  for (int mode = 2; mode < kModes; ++mode) {
    for (int group = 0; group < kLayoutGroups; ++group) {
      std::vector<uint8_t> a, b;
      int64_t expected = 0;
      for (int run = 0; run < 40; ++run) {
        const int length = lengths[random() % std::size(lengths)];
        const int shift = run % 2 == 0 ? 2 : (run % 4 == 1 ? 40 : 0);
        for (int i = 0; i < length; ++i) {
          int pa[3], pb[3];
          for (int c = 0; c < 3; ++c) {
            pa[c] = static_cast<int>(random() % 200);
            pb[c] = pa[c] + shift;
          }
          a.resize(a.size() + 4);
          b.resize(b.size() + 4);
          SetPixel(group, &a[a.size() - 4], pa[0], pa[1], pa[2], 255);
          SetPixel(group, &b[b.size() - 4], pb[0], pb[1], pb[2], 255);
          expected += RefBrightnessCounts(mode, pa, pb, 4);
        }
      }
      const auto width = static_cast<int64_t>(a.size() / 4);
      EXPECT_EQ(t->countBrightnessDiff[group][mode](a.data(), b.data(), width, 4), expected)
          << "mode " << mode << " group " << group << " width " << width;
    }
  }
}

#if defined(__x86_64__) || defined(__i386__) || defined(__arm__) || defined(__aarch64__)
// Rows of seeded pixels a against a + (2, 2, 2), in a layout group: in the luma modes every
// pair lies on the boundary of threshold 4. Fill returns the reference's count in a mode.
struct BoundaryPairs {
  static constexpr int64_t kWidth = 16 * 40 + 5;
  PairRows rows{std::vector<uint8_t>(4 * kWidth), std::vector<uint8_t>(4 * kWidth)};
  std::vector<int> pixels = Seeded();

  static std::vector<int> Seeded() {
    std::mt19937 random(5);
    std::vector<int> v(3 * kWidth);
    for (int& c : v) c = static_cast<int>(random() % 254);
    return v;
  }
  int64_t Fill(int group, int mode) {
    int64_t expected = 0;
    for (int64_t i = 0; i < kWidth; ++i) {
      const int* pa = &pixels[3 * i];
      const int pb[3] = {pa[0] + 2, pa[1] + 2, pa[2] + 2};
      SetPixel(group, &rows.a[4 * i], pa[0], pa[1], pa[2], 255);
      SetPixel(group, &rows.b[4 * i], pb[0], pb[1], pb[2], 255);
      expected += RefBrightnessCounts(mode, pa, pb, 4);
    }
    return expected;
  }
};
#endif

#if defined(__x86_64__) || defined(__i386__)
// Pairs on the boundary under the floating-point states a host may leave set: subnormal
// operands read as zero, results flushed to zero, the denormal exception unmasked. The counts
// stay the formula's (whose values are never subnormal), nothing traps, and the control bits
// are the caller's again afterwards.
TEST_P(CountEdgesTest, LumaCountsUnderTheCallersFloatingPointState) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  constexpr int64_t kWidth = BoundaryPairs::kWidth;
  BoundaryPairs pairs;
  const PairRows& rows = pairs.rows;
  const struct {
    const char* what;
    unsigned mxcsr;
  } states[] = {
      {"default", 0x1F80},
      {"denormals are zero", 0x1FC0},
      {"denormals are zero, flush to zero", 0x9FC0},
      {"denormal exception unmasked", 0x1E80},
  };
  const unsigned saved = _mm_getcsr();
  for (int mode = 2; mode < kModes; ++mode) {
    for (int group = 0; group < kLayoutGroups; ++group) {
      const int64_t expected = pairs.Fill(group, mode);
      for (const auto& state : states) {
        _mm_setcsr(state.mxcsr);
        const int64_t got =
            t->countBrightnessDiff[group][mode](rows.a.data(), rows.b.data(), kWidth, 4);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(got, expected) << state.what << ", mode " << mode << ", group " << group;
        EXPECT_EQ(after & ~0x3Fu, state.mxcsr) << state.what << ", mode " << mode;
        // The denormal flag: the formula on whole bytes never raises it.
        EXPECT_EQ(after & 0x2u, 0u) << state.what << ", mode " << mode;
      }
    }
  }
}
#endif

#if defined(__arm__) || defined(__aarch64__)
// The floating-point control register, and the bits of it that any arithmetic may change.
#if defined(__arm__)
uint64_t FpControl() {
  return __builtin_arm_get_fpscr();
}
void SetFpControl(uint64_t v) {
  __builtin_arm_set_fpscr(static_cast<uint32_t>(v));
}
// The condition flags and the cumulative exception flags.
constexpr uint64_t kFpStatus = 0xF000009Fu;
#else
uint64_t FpControl() {
  uint64_t v;
  __asm__ volatile("mrs %0, fpcr" : "=r"(v));
  return v;
}
void SetFpControl(uint64_t v) {
  __asm__ volatile("msr fpcr, %0" ::"r"(v));
}
constexpr uint64_t kFpStatus = 0;  // FPCR holds no flags
#endif

// Pairs on the boundary with the floating-point unit flushing subnormal operands and results to
// zero, as a host may set it: the counts stay the formula's (whose values are never subnormal),
// and the control bits are the caller's again afterwards.
TEST_P(CountEdgesTest, LumaCountsUnderFlushToZero) {
  QM_TABLE_OR_SKIP(GetParam(), t);
  constexpr int64_t kWidth = BoundaryPairs::kWidth;
  constexpr uint64_t kFlushToZero = uint64_t{1} << 24;
  BoundaryPairs pairs;
  const PairRows& rows = pairs.rows;
  const uint64_t saved = FpControl();
  for (int mode = 2; mode < kModes; ++mode) {
    for (int group = 0; group < kLayoutGroups; ++group) {
      const int64_t expected = pairs.Fill(group, mode);
      SetFpControl(saved | kFlushToZero);
      const int64_t got =
          t->countBrightnessDiff[group][mode](rows.a.data(), rows.b.data(), kWidth, 4);
      const uint64_t after = FpControl();
      SetFpControl(saved);
      EXPECT_EQ(got, expected) << "mode " << mode << ", group " << group;
      EXPECT_EQ(after & ~kFpStatus, (saved | kFlushToZero) & ~kFpStatus) << "mode " << mode;
    }
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Tables, CountEdgesTest, ::testing::ValuesIn(kTableNames), TableName());

class BrightnessExhaustiveTest : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

// Every pixel a is paired with a minus (k, k, k) per channel, wrapping: with exact weights the
// luma difference is exactly k, so d² against k² turns on the rounding of every product and
// sum. Rows hold one (R, G) with every blue; k varies by row.
TEST_P(BrightnessExhaustiveTest, EveryColourAgainstReference) {
  const auto [name, mode] = GetParam();
  QM_PIXEL_TABLE_OR_SKIP(name, t);
  constexpr int kWidth = 256;
  const int step = kSanitized ? 41 : 1;
  std::vector<uint8_t> a(4 * kWidth), b(4 * kWidth);
  for (int group = 0; group < kLayoutGroups; ++group) {
    for (int rg = 0; rg < (1 << 16); rg += step) {
      const int r = rg >> 8, g = rg & 0xFF;
      const int k = (r * 7 + g * 3) % 64;
      const int64_t thresholds[] = {k * k - 1, k * k, k * k + 1};
      int64_t expected[3] = {0, 0, 0};
      for (int blue = 0; blue < kWidth; ++blue) {
        const int pa[3] = {r, g, blue};
        const int pb[3] = {(r - k) & 0xFF, (g - k) & 0xFF, (blue - k) & 0xFF};
        SetPixel(group, &a[4 * blue], pa[0], pa[1], pa[2], blue);
        SetPixel(group, &b[4 * blue], pb[0], pb[1], pb[2], k);
        for (int j = 0; j < 3; ++j) expected[j] += RefBrightnessCounts(mode, pa, pb, thresholds[j]);
      }
      for (int j = 0; j < 3; ++j) {
        const int64_t got =
            t->countBrightnessDiff[group][mode](a.data(), b.data(), kWidth, thresholds[j]);
        if (got != expected[j]) {
          FAIL() << "group " << group << " mode " << mode << " red " << r << " green " << g << " k "
                 << k << " threshold " << thresholds[j] << ": " << got << " counted, "
                 << expected[j] << " expected";
        }
      }
      if (mode < 2) {
        // Against the grey of its own level every pixel has d = 0: levels are exact.
        for (int blue = 0; blue < kWidth; ++blue) {
          const int level = RefGrey(mode, r, g, blue);
          SetPixel(group, &b[4 * blue], level, level, level, 0);
        }
        ASSERT_EQ(t->countBrightnessDiff[group][mode](a.data(), b.data(), kWidth, 0), 0)
            << "group " << group << " mode " << mode << " red " << r << " green " << g;
      }
    }
  }
}

std::string ExhaustiveName(const ::testing::TestParamInfo<std::tuple<const char*, int>>& info) {
  return TestNameOf(std::get<0>(info.param)) + "_mode" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Tables, BrightnessExhaustiveTest,
                         ::testing::Combine(::testing::ValuesIn(kTableNames),
                                            ::testing::Range(0, kModes)),
                         ExhaustiveName);

}  // namespace
}  // namespace quillmark::testing
