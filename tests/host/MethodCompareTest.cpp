// CompareZRV and CompareBrightnessZRV through the host, against counts written in the test.
#include <limits>

#include "MethodSupport.h"

namespace methodtest {
namespace {

// Receiver and other need equally many pixels, because the width of both pictures is taken from
// the receiver. The expected fraction is compared exactly, without a tolerance.
struct CompareCase {
  const char* what;
  std::vector<Rgb> receiver, other;  // one row each
  int64_t threshold;
  double expected;
};
// Pixels count when their squared distance is above the threshold, not equal to it. (0,0,0)
// against (3,4,0) gives 9 + 16 = 25, so one of two pixels counts at 24 and none at 25; at -1 even
// the equal pair counts. Black against white gives 3 * 255 * 255 = 195075, the largest distance
// there is, hence the pair 195074 and 195075.
const std::vector<CompareCase>& ColourCases() {
  static const std::vector<CompareCase> cases = {
      {"distances 0 and 25", {{10, 20, 30}, {0, 0, 0}}, {{10, 20, 30}, {3, 4, 0}}, 0, 0.5},
      {"distances 0 and 25", {{10, 20, 30}, {0, 0, 0}}, {{10, 20, 30}, {3, 4, 0}}, 24, 0.5},
      {"distances 0 and 25", {{10, 20, 30}, {0, 0, 0}}, {{10, 20, 30}, {3, 4, 0}}, 25, 0.0},
      {"distances 0 and 25", {{10, 20, 30}, {0, 0, 0}}, {{10, 20, 30}, {3, 4, 0}}, -1, 1.0},
      {"largest distance",
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {{255, 255, 255}, {0, 0, 0}, {0, 0, 0}},
       195074,
       0.3333333333333333},
      {"largest distance",
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {{255, 255, 255}, {0, 0, 0}, {0, 0, 0}},
       195075,
       0.0},
      {"identical", {{9, 8, 7}, {6, 5, 4}}, {{9, 8, 7}, {6, 5, 4}}, 0, 0.0},
      {"identical", {{9, 8, 7}, {6, 5, 4}}, {{9, 8, 7}, {6, 5, 4}}, -1, 1.0},
      {"identical",
       {{9, 8, 7}, {6, 5, 4}},
       {{9, 8, 7}, {6, 5, 4}},
       std::numeric_limits<simhost::HostInteger>::min(),
       1.0},
      {"largest distance",
       {{0, 0, 0}},
       {{255, 255, 255}},
       std::numeric_limits<simhost::HostInteger>::max(),
       0.0},
  };
  return cases;
}

// As CompareCase, plus the mode. Modes outside 0..3 appear too, with the refusal value 1.0 as
// their expected result.
struct BrightnessCase {
  const char* what;
  std::vector<Rgb> receiver, other;
  int64_t mode, threshold;
  double expected;
};
const std::vector<BrightnessCase>& BrightnessCases() {
  static const std::vector<BrightnessCase> cases = [] {
    // Each mode weighs the channels differently, so the same pair flips at its own threshold. Red
    // against green is equal in mode 0 and differs by 10 in mode 1, where 99 still counts and 100
    // does not. In modes 2 and 3 the square falls between two whole numbers or on the upper one,
    // so neighbouring thresholds enclose it.
    std::vector<BrightnessCase> c = {
        {"truncation hides (1,1,0)", {{1, 1, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, 0, 0, 0.0},
        {"truncation hides (1,1,0)", {{1, 1, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, 1, 0, 0.0},
        {"doubles see (1,1,0)", {{1, 1, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, 2, 0, 0.5},
        {"doubles see (1,1,0)", {{1, 1, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, 3, 0, 0.5},
        {"blue 6", {{0, 0, 6}}, {{0, 0, 0}}, 0, 0, 1.0},
        {"blue 6", {{0, 0, 6}}, {{0, 0, 0}}, 1, 0, 0.0},
        {"red against green", {{255, 0, 0}}, {{0, 170, 0}}, 0, 0, 0.0},
        {"red against green", {{255, 0, 0}}, {{0, 170, 0}}, 1, 99, 1.0},
        {"red against green", {{255, 0, 0}}, {{0, 170, 0}}, 1, 100, 0.0},
        {"red against green", {{255, 0, 0}}, {{0, 170, 0}}, 2, 4538, 1.0},
        {"red against green", {{255, 0, 0}}, {{0, 170, 0}}, 2, 4539, 0.0},
        {"red against green", {{255, 0, 0}}, {{0, 170, 0}}, 3, 554, 1.0},
        {"red against green", {{255, 0, 0}}, {{0, 170, 0}}, 3, 555, 0.0},
    };
    // White and black are 255 apart in every mode, and 255 * 255 = 65025. The second pixel is
    // equal on both sides, so the fraction drops from 0.5 to 0.0 between 65024 and 65025.
    for (int64_t mode = 0; mode < 4; ++mode) {
      c.push_back({"white against black",
                   {{255, 255, 255}, {60, 60, 60}},
                   {{0, 0, 0}, {60, 60, 60}},
                   mode,
                   65024,
                   0.5});
      c.push_back({"white against black",
                   {{255, 255, 255}, {60, 60, 60}},
                   {{0, 0, 0}, {60, 60, 60}},
                   mode,
                   65025,
                   0.0});
      c.push_back(
          {"identical", {{1, 2, 3}, {200, 100, 0}}, {{1, 2, 3}, {200, 100, 0}}, mode, 0, 0.0});
      c.push_back(
          {"identical", {{1, 2, 3}, {200, 100, 0}}, {{1, 2, 3}, {200, 100, 0}}, mode, -1, 1.0});
    }
    // 1 << 40 is mode 0 when cut to 32 bits; a 32-bit host cannot pass it.
    const int64_t wide = sizeof(simhost::HostInteger) == 8 ? int64_t{1} << 40 : int64_t{-2};
    for (int64_t mode :
         {int64_t{4}, int64_t{-1}, wide, int64_t{std::numeric_limits<simhost::HostInteger>::min()},
          int64_t{std::numeric_limits<simhost::HostInteger>::max()}}) {
      // The pictures are identical, so at threshold 0 a valid mode would give 0.0; 1.0 shows that
      // the mode was refused. At -1 a valid mode would give 1.0 as well, so that case just pins
      // the value.
      c.push_back({"bad mode", {{1, 2, 3}}, {{1, 2, 3}}, mode, 0, 1.0});
      c.push_back({"bad mode", {{1, 2, 3}}, {{1, 2, 3}}, mode, -1, 1.0});
    }
    return c;
  }();
  return cases;
}

// Runs every known case with both pictures in `layout`.
void CheckKnownCases(Host& h, const Layout& layout) {
  for (const CompareCase& c : ColourCases()) {
    const int64_t w = int64_t(c.receiver.size());
    Handle a = h.MakeIn(layout, w, 1, c.receiver, 12);
    Handle b = h.MakeIn(layout, w, 1, c.other, 4);
    EXPECT_EQ(h.Compare(a, b, c.threshold), c.expected)
        << layout.name << ": " << c.what << ", threshold " << c.threshold;
    // Tests the reference count against the written value too. The photograph tests have no
    // written values and lean on this function.
    EXPECT_EQ(ReferenceCompare(h.Pixels(a), h.Pixels(b), c.threshold), c.expected) << c.what;
    // Released case by case, which is why the tests calling this helper end with an empty Finish
    // list.
    h.host.Release(a);
    h.host.Release(b);
  }
  for (const BrightnessCase& c : BrightnessCases()) {
    const int64_t w = int64_t(c.receiver.size());
    Handle a = h.MakeIn(layout, w, 1, c.receiver, 12);
    Handle b = h.MakeIn(layout, w, 1, c.other, 0);
    EXPECT_EQ(h.Brightness(a, b, c.mode, c.threshold), c.expected)
        << layout.name << ": " << c.what << ", mode " << c.mode << ", threshold " << c.threshold;
    // For other modes 1.0 is the answer to a refused mode and not a count, so there is nothing to
    // compare with the reference.
    if (c.mode >= 0 && c.mode < 4)
      EXPECT_EQ(ReferenceCompare(h.Pixels(a), h.Pixels(b), c.threshold, int(c.mode)), c.expected)
          << c.what;
    h.host.Release(a);
    h.host.Release(b);
  }
}

TEST(MethodCompare, KnownCasesInEveryDesktopLayout) {
  Host h;
  for (const Layout& layout : DesktopLayouts()) CheckKnownCases(h, layout);
  h.Finish({});
}

TEST(MethodCompare, KnownCasesOnConsoleGdPictures) {
  Host h(HostConfig{.app = AppKind::Console});
  // The console has one layout of its own to try, described here by hand in place of the desktop
  // list.
  CheckKnownCases(h, Layout{"gd", Storage::Native, 0});
  h.Finish({});
}

// A black and a white picture 4096 x 2, in every layout: rows of 256 steps of 16 pixels and
// more, where a kernel's narrow per-lane counters or saturating sums would lose every count,
// at thresholds around the largest 16-bit sum.
void CheckBlackAgainstWhite(Host& h, const Layout& layout) {
  // 4096 pixels make exactly 256 steps of 16. With a hit in each step, an 8-bit lane counter that
  // is not emptied in time wraps from 255 to 0.
  constexpr int64_t kWidth = 4096, kHeight = 2;
  Handle black = h.MakeIn(layout, kWidth, kHeight, std::vector<Rgb>(kWidth * kHeight, {0, 0, 0}));
  Handle white =
      h.MakeIn(layout, kWidth, kHeight, std::vector<Rgb>(kWidth * kHeight, {255, 255, 255}), 8);
  // The distance 195075 does not fit 16 bits. Wrapped it would be 64003 and fail at 65534;
  // saturated it would be 65535 and fail at 65535.
  for (int64_t t : {0, 65534, 65535, 65536, 195074})
    EXPECT_EQ(h.Compare(black, white, t), 1.0) << layout.name << " threshold " << t;
  // The arguments are swapped against the loop above, so the channel differences change sign.
  EXPECT_EQ(h.Compare(white, black, 195075), 0.0) << layout.name;
  for (int mode = 0; mode < 4; ++mode) {
    // Here the largest square is 65025, so every pixel counts up to 65024 and none from 65025 on.
    // The two loops also swap receiver and other.
    for (int64_t t : {0, 65024})
      EXPECT_EQ(h.Brightness(white, black, mode, t), 1.0)
          << layout.name << " mode " << mode << " threshold " << t;
    for (int64_t t : {65025, 65535, 65536})
      EXPECT_EQ(h.Brightness(black, white, mode, t), 0.0)
          << layout.name << " mode " << mode << " threshold " << t;
  }
  h.host.Release(black);
  h.host.Release(white);
}

TEST(MethodCompare, BlackAgainstWhiteInLongRows) {
  Host h;
  for (const Layout& layout : DesktopLayouts()) CheckBlackAgainstWhite(h, layout);
  h.Finish({});
}

TEST(MethodCompare, BlackAgainstWhiteInLongRowsOnConsole) {
  Host h(HostConfig{.app = AppKind::Console});
  CheckBlackAgainstWhite(h, Layout{"gd", Storage::Native, 0});
  h.Finish({});
}

// A photograph against its own JPEG: the fractions equal counts made in the test.
void CheckPhotoPair(Host& h, PictureSpec spec, const std::string& what) {
  Handle png = h.host.LoadPicture(DataFile("demoin.png"), spec);
  Handle jpg = h.host.LoadPicture(DataFile("demoin.jpg"), spec);
  // Taken from the loaded pictures and not from the files, so the reference sees the colours as
  // this layout holds them.
  const auto a = h.Pixels(png), b = h.Pixels(jpg);
  for (int64_t t : {-1, 0, 1, 25, 100, 400, 2500, 195075}) {
    EXPECT_EQ(h.Compare(png, jpg, t), ReferenceCompare(a, b, t)) << what << " threshold " << t;
    // Swapping the pictures must not change the fraction; the reference is swapped along with the
    // call.
    EXPECT_EQ(h.Compare(jpg, png, t), ReferenceCompare(b, a, t)) << what << " threshold " << t;
  }
  for (int mode = 0; mode < 4; ++mode)
    for (int64_t t : {-1, 0, 1, 4, 25, 100, 1000})
      EXPECT_EQ(h.Brightness(png, jpg, mode, t), ReferenceCompare(a, b, t, mode))
          << what << " mode " << mode << " threshold " << t;
  // A picture against itself opens the same handle as receiver and other in one call, and must
  // show no difference.
  EXPECT_EQ(h.Compare(png, png, 0), 0.0);
  EXPECT_EQ(h.Brightness(jpg, jpg, 2, 0), 0.0);
  h.host.Release(png);
  h.host.Release(jpg);
}

TEST(MethodCompare, PhotoAgainstItsJpegInEveryLayout) {
  Host h;
  for (const Layout& layout : DesktopLayouts())
    CheckPhotoPair(h, PictureSpec{.alphaInfo = layout.alphaInfo, .rowPadding = 8}, layout.name);
  h.Finish({});
}

TEST(MethodCompare, PhotoAgainstItsJpegOnConsole) {
  Host h(HostConfig{.app = AppKind::Console});
  CheckPhotoPair(h, PictureSpec{}, "gd");
  h.Finish({});
}

TEST(MethodCompare, AlphaNeverMatters) {
  Host h;
  for (uint32_t code : {3u, 4u}) {  // straight alpha: the colours stay as given
    PictureSpec spec{.storage = Storage::Bitmap, .alphaInfo = code};
    // Same colours, alpha 255 against 3. At threshold 0 a single channel difference is enough to
    // count, so alpha entering the sum would show at once.
    Handle a = h.Make(2, 2, Noise(4, 8), spec, 255);
    Handle b = h.Make(2, 2, Noise(4, 8), spec, 3);
    EXPECT_EQ(h.Compare(a, b, 0), 0.0);
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(h.Brightness(a, b, mode, 0), 0.0);
    h.host.Release(a);
    h.host.Release(b);
  }
  h.Finish({});
}

// The other picture is read at the receiver's byte offsets, its own layout not consulted.
TEST(MethodCompare, OtherIsReadAtTheReceiversOffsets) {
  Host h;
  Handle a = h.host.NewPicture(PictureSpec{.storage = Storage::Bitmap, .alphaInfo = 3});
  Handle b = h.host.NewPicture(PictureSpec{.storage = Storage::Bitmap, .alphaInfo = 4});
  const uint8_t bytes[4] = {10, 20, 30, 40};
  std::memcpy(h.host.RowAddress(a, 0), bytes, 4);
  std::memcpy(h.host.RowAddress(b, 0), bytes, 4);  // as layout 4: alpha 10, colour (20,30,40)
  EXPECT_EQ(h.Compare(a, b, 0), 0.0);
  EXPECT_EQ(h.Compare(b, a, 0), 0.0);
  EXPECT_EQ(h.Brightness(a, b, 3, 0), 0.0);
  // With a as receiver, bytes 0 to 2 are compared, and they are still 10, 20, 30 on both sides.
  // With b as receiver it is bytes 1 to 3, so 41 meets 40: distance 1, above 0, and the whole
  // picture counts.
  h.host.RowAddress(b, 0)[3] = 41;  // byte 3 is blue to b's own layout, filler to a's
  EXPECT_EQ(h.Compare(a, b, 0), 0.0);
  EXPECT_EQ(h.Compare(b, a, 0), 1.0);
  h.Finish({a, b});
}

TEST(MethodCompare, PicturesThatCannotBeComparedGiveOne) {
  Host h;
  // The same noise as b21 and b12, so a comparison that ignored the shape would find equal pixels.
  Handle a21 = h.Make(2, 1, Noise(2, 1));
  Handle b21 = h.Make(2, 1, Noise(2, 1));
  Handle b12 = h.Make(1, 2, Noise(2, 1));
  Handle b31 = h.Make(3, 1, Noise(3, 1));
  Handle b22 = h.Make(2, 2, Noise(4, 1));
  Handle vector = h.Make(2, 1, Noise(2, 1), PictureSpec{.kind = 1});  // readable, not writable
  struct {
    const char* what;
    Handle receiver, other;
  } cases[] = {
      {"nil other", a21, nullptr}, {"nil receiver", nullptr, b21}, {"both nil", nullptr, nullptr},
      {"2x1 with 1x2", a21, b12},  {"wider other", a21, b31},      {"taller other", a21, b22},
  };
  for (const auto& c : cases) {
    // 1000000 is above the largest possible distance of 195075, so no pixel can count and 1.0 can
    // come only from the refusal.
    EXPECT_EQ(h.Compare(c.receiver, c.other, 1000000), 1.0) << c.what;
    for (int64_t mode = 0; mode < 4; ++mode)
      EXPECT_EQ(h.Brightness(c.receiver, c.other, mode, 1000000), 1.0) << c.what;
  }
  // The counterpart to the cases above: two pictures of one shape and content do compare, and give
  // 0.0.
  EXPECT_EQ(h.Compare(a21, b21, 0), 0.0);
  EXPECT_EQ(h.Compare(a21, vector, 0), 0.0) << "a vector picture opens for reading";
  h.Finish({a21, b21, b12, b31, b22, vector});
}

TEST(MethodCompare, ConsoleCannotReadBitmapsOrPalettes) {
  Host h(HostConfig{.app = AppKind::Console});
  Handle gd = h.Make(2, 1, Noise(2, 1));
  Handle bitmap = h.Make(2, 1, Noise(2, 1), PictureSpec{.storage = Storage::Bitmap});
  Handle palette = h.Make(2, 1, Noise(2, 1), PictureSpec{.storage = Storage::GdPalette});
  // Each foreign picture is tried as other and as receiver, since either one failing to open must
  // give 1.0. The threshold again rules out a real count.
  for (Handle other : {bitmap, palette}) {
    EXPECT_EQ(h.Compare(gd, other, 1000000), 1.0);
    EXPECT_EQ(h.Compare(other, gd, 1000000), 1.0);
    EXPECT_EQ(h.Brightness(gd, other, 0, 1000000), 1.0);
  }
  h.Finish({gd, bitmap, palette});
}

// Layouts 0 and 7 are read through copies in the host's own layout: two such pictures compare
// by the colours they show (black for alpha-only).
TEST(MethodCompare, LayoutsZeroAndSevenAreReadThroughCopies) {
  Host h;
  for (uint32_t code : {0u, 7u}) {
    PictureSpec spec{.storage = Storage::Bitmap, .alphaInfo = code};
    Handle a = h.Make(4, 2, Noise(8, 1), spec);
    Handle b = h.Make(4, 2, Noise(8, 2), spec);
    const auto pa = h.Pixels(a), pb = h.Pixels(b);
    // -1 counts every pixel and so checks the total, even where both pictures show black and 0
    // already gives 0.0.
    for (int64_t t : {-1, 0, 1000})
      EXPECT_EQ(h.Compare(a, b, t), ReferenceCompare(pa, pb, t)) << code << " threshold " << t;
    EXPECT_EQ(h.Brightness(a, b, 1, 0), ReferenceCompare(pa, pb, 0, 1)) << code;
    EXPECT_EQ(h.Compare(a, a, 0), 0.0);
    h.host.Release(a);
    h.host.Release(b);
  }
  h.Finish({});
}

TEST(MethodCompare, EmptyPictures) {
  Host h;
  for (auto [w, hgt] : {std::pair<int64_t, int64_t>{0, 3}, {3, 0}}) {
    // Set to nil first, so the handler can tell whether the first picture was made before the
    // second one failed.
    Handle a = nullptr, b = nullptr;
    try {
      a = h.host.NewPicture(PictureSpec{.width = w, .height = hgt});
      b = h.host.NewPicture(PictureSpec{.width = w, .height = hgt});
    } catch (const std::exception&) {
      // GTEST_SKIP returns from the test, so the picture has to be released before it.
      if (a) h.host.Release(a);
      GTEST_SKIP() << "the emulated host makes no picture of " << w << "x" << hgt;
    }
    // At -1 every pixel would count, but there are none: the result must be 0.0 and not the NaN of
    // 0 / 0.
    EXPECT_EQ(h.Compare(a, b, -1), 0.0);
    EXPECT_EQ(h.Brightness(a, b, 0, -1), 0.0);
    EXPECT_EQ(h.Brightness(a, b, 4, -1), 1.0) << "the mode is tested before the rows";
    h.host.Release(a);
    h.host.Release(b);
  }
  h.Finish({});
}

// A pair of rows where either side's GD row is missing counts nothing; the fraction is still
// taken over every pixel.
TEST(MethodCompare, MissingGdRowsCountNothing) {
  Host h(HostConfig{.app = AppKind::Console});
  std::vector<Rgb> black(9, Rgb{0, 0, 0}), white(9, Rgb{255, 255, 255});
  // The gap is tried on each side in turn, as either missing row takes the pair out of the count.
  for (bool inReceiver : {true, false}) {
    Handle a = h.Make(3, 3, black);
    Handle b = h.Make(3, 3, white);
    h.host.SetNilRow(inReceiver ? a : b, 1);
    // Black against white counts in all pixels of the two remaining rows, 6, over the full 9.
    // Dividing by the pixels actually read would give 1.0.
    EXPECT_EQ(h.Compare(a, b, 0), 6.0 / 9.0);
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(h.Brightness(a, b, mode, 0), 6.0 / 9.0);
    h.host.Release(a);
    h.host.Release(b);
  }
  h.Finish({});
}

}  // namespace
}  // namespace methodtest
