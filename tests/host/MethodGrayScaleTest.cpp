// GrayScale2ZRV (in place) and GrayScaleZRV (a new picture) through the host.
#include <limits>

#include "MethodSupport.h"

namespace methodtest {
namespace {

// The tests turn pictures grey through the emulated host, in place with GrayInPlace and into a new
// picture with Gray, and compare the result byte by byte. Expected levels come from a fixed table
// or from GreyLevel, and one test holds these two sources to each other. GreyBytes turns a level
// into the four bytes of the picture's layout, and ExpectGrey applies it to each pixel. Reference
// levels must be read before a picture is converted in place, because that overwrites the colours
// they come from. Pictures are released inside the loops or handed to Finish at the end.
struct GreyCase {
  Rgb colour;
  int grey[4];  // by mode 0..3
};
// The levels every colour byte gets, by mode.
const std::vector<GreyCase>& GreyCases() {
  // The small values show how each mode rounds: 5,5,5 falls to 4 in mode 2 alone, and 1,1,1 falls
  // to 0 in mode 3 alone. The list is built on the first call and lives until the program ends, so
  // the returned reference stays valid.
  static const std::vector<GreyCase> cases = {
      {{255, 255, 255}, {255, 255, 254, 255}},  // mode 2 never reaches 255
      {{255, 0, 0}, {85, 95, 54, 76}},
      {{0, 255, 0}, {127, 127, 182, 149}},
      {{0, 0, 255}, {42, 31, 18, 29}},
      {{100, 150, 200}, {141, 137, 142, 140}},
      {{200, 100, 50}, {125, 131, 117, 124}},
      {{1, 1, 1}, {1, 1, 1, 0}},
      {{128, 128, 128}, {128, 128, 128, 127}},
      {{5, 5, 5}, {5, 5, 4, 5}},
      {{0, 0, 6}, {1, 0, 0, 0}},
      {{1, 1, 0}, {0, 0, 0, 0}},
  };
  return cases;
}
// Keeps the order of the table, so in a picture one row high the pixel at x must get the level of
// case x.
std::vector<Rgb> CaseColours() {
  std::vector<Rgb> colours;
  for (const GreyCase& c : GreyCases()) colours.push_back(c.colour);
  return colours;
}

// The 4 bytes of an opaque grey pixel of level g in the picture's own layout.
std::vector<uint8_t> GreyBytes(const simhost::PictureInfo& info, int g) {
  const uint8_t v = static_cast<uint8_t>(g);
  // The storage is tested before alphaInfo, since the parity rule below holds only for bitmaps.
  if (info.storage != Storage::Bitmap) return {v, v, v, 0};  // GD: alpha field 0 opaque
  // Even layouts keep alpha in the first byte and odd ones in the last: level 18 is 255,18,18,18
  // in layout 4 and 18,18,18,255 in layout 5.
  if (info.alphaInfo % 2 == 0) return {255, v, v, v};        // 2, 4, 6
  return {v, v, v, 255};                                     // 1, 3, 5
}

// Checks every pixel of p against the expected levels and that padding is untouched.
void ExpectGrey(Host& h, Handle p, const std::vector<int>& levels, const std::string& what) {
  const simhost::PictureInfo info = h.host.Info(p);
  for (int64_t y = 0; y < info.height; ++y) {
    // Each row's address is asked of the host, because padding can make a row longer than 4 *
    // width bytes. The row must exist; the test with a missing row compares through GetPixel
    // instead.
    const uint8_t* row = h.host.RowAddress(p, y);
    for (int64_t x = 0; x < info.width; ++x) {
      const int g = levels[static_cast<size_t>(y * info.width + x)];
      const std::vector<uint8_t> expected = GreyBytes(info, g);
      // All four bytes are compared, so a right level with a wrong alpha fails too. EXPECT lets
      // the loop go on and report the other bad pixels.
      EXPECT_EQ(std::vector<uint8_t>(row + 4 * x, row + 4 * x + 4), expected)
          << what << " at " << x << "," << y << " level " << g;
    }
  }
}

// Gives the bytes past the last pixel of each row a known value, so that a later write there
// shows. With rowBytes equal to 4 * width nothing is filled.
void FillPadding(Host& h, Handle p, uint8_t value) {
  const simhost::PictureInfo info = h.host.Info(p);
  for (int64_t y = 0; y < info.height; ++y) {
    uint8_t* row = h.host.RowAddress(p, y);
    std::memset(row + 4 * info.width, value, size_t(info.rowBytes - 4 * info.width));
  }
}

// Alpha plays no part in the level. The result is in the order of the pixels given, as ExpectGrey
// needs it.
std::vector<int> ReferenceLevels(const std::vector<Rgba>& pixels, int mode) {
  std::vector<int> levels;
  for (const Rgba& c : pixels) levels.push_back(GreyLevel(mode, c.r, c.g, c.b));
  return levels;
}

// Ties GreyLevel to the fixed table, so the photo and noise tests can use it for colours that the
// table lacks.
TEST(MethodGrayScale, ReferenceFormulasGiveTheKnownLevels) {
  for (const GreyCase& c : GreyCases())
    for (int mode = 0; mode < 4; ++mode)
      EXPECT_EQ(GreyLevel(mode, c.colour.r, c.colour.g, c.colour.b), c.grey[mode]);
}

TEST(MethodGrayScale, InPlaceKnownLevelsInEveryDesktopLayout) {
  Host h;
  for (const Layout& layout : DesktopLayouts()) {
    for (int mode = 0; mode < 4; ++mode) {
      // One row holds all the cases. The padding check below depends on this height: with more
      // rows, the bytes after the first row's pixels would include other pixels.
      Handle p = h.MakeIn(layout, int64_t(GreyCases().size()), 1, CaseColours(), 8);
      FillPadding(h, p, 0xC3);
      // Taken after the filling and before the conversion, so that the padding compared later is
      // the known pattern.
      const auto padded = h.AllRowBytes(p);
      EXPECT_TRUE(h.GrayInPlace(p, mode));
      std::vector<int> levels;
      for (const GreyCase& c : GreyCases()) levels.push_back(c.grey[mode]);
      ExpectGrey(h, p, levels, std::string(layout.name) + " mode " + std::to_string(mode));
      const auto after = h.AllRowBytes(p);
      // The 11 cases take 44 bytes, so the comparison starts at byte 44 and covers the padding
      // alone.
      EXPECT_TRUE(std::equal(after.begin() + 4 * int64_t(levels.size()), after.end(),
                             padded.begin() + 4 * int64_t(levels.size())))
          << "padding touched in " << layout.name;
      // Each lock taken during the conversion must have been given back.
      EXPECT_EQ(h.host.Info(p).lockCount, 0);
      EXPECT_GE(h.host.Info(p).clearCacheCount, 1) << "a written picture has its cache cleared";
      h.host.Release(p);
    }
  }
  h.Finish({});
}

// GD's alpha runs from 0, opaque, to 127, fully transparent. Every pixel starts at 127, and
// ExpectGrey demands 0 afterwards, so a conversion that kept the old alpha would fail.
TEST(MethodGrayScale, InPlaceKnownLevelsOnGdWithTransparentAlphaField) {
  Host h(HostConfig{.app = AppKind::Console});
  for (int mode = 0; mode < 4; ++mode) {
    Handle p = h.Make(int64_t(GreyCases().size()), 1, CaseColours());
    uint8_t* row = h.host.RowAddress(p, 0);
    for (size_t x = 0; x < GreyCases().size(); ++x) row[4 * x + 3] = 127;
    EXPECT_TRUE(h.GrayInPlace(p, mode));
    std::vector<int> levels;
    for (const GreyCase& c : GreyCases()) levels.push_back(c.grey[mode]);
    ExpectGrey(h, p, levels, "gd mode " + std::to_string(mode));
    h.host.Release(p);
  }
  h.Finish({});
}

TEST(MethodGrayScale, TransparentAlphaFirstPixelTurnsOpaque) {
  Host h(HostConfig{.desktopAlphaInfo = 4});
  const uint8_t source[4] = {0, 10, 20, 30};
  // The colours count in full although alpha is 0. Level 18 agrees with the table's mode 0 values,
  // which fit weights of 1/3, 1/2 and 1/6 with the fraction dropped: 10/3 + 20/2 + 30/6 = 18.33.
  const std::vector<uint8_t> expected = {255, 18, 18, 18};

  Handle inPlace = h.host.NewPicture(PictureSpec{.storage = Storage::Bitmap, .alphaInfo = 4});
  std::memcpy(h.host.RowAddress(inPlace, 0), source, 4);
  EXPECT_TRUE(h.GrayInPlace(inPlace, 0));
  // The address is asked again after the call, so the check does not rely on the pixels having
  // stayed where they were.
  const uint8_t* row = h.host.RowAddress(inPlace, 0);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 4), expected);

  Handle original = h.host.NewPicture(PictureSpec{.storage = Storage::Bitmap, .alphaInfo = 4});
  std::memcpy(h.host.RowAddress(original, 0), source, 4);
  Handle copy = h.Gray(original, 0);
  ASSERT_NE(copy, nullptr);
  row = h.host.RowAddress(copy, 0);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 4), expected);
  // The transparent source must keep its bytes, alpha 0 included; only the copy becomes opaque.
  row = h.host.RowAddress(original, 0);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 4), std::vector<uint8_t>(source, source + 4));
  h.Finish({inPlace, original, copy});
}

// White with alpha 127 has the largest value in every GD field. Both ways of converting must clear
// the alpha, whatever the mode.
TEST(MethodGrayScale, GdWhiteWithAlphaField127BecomesOpaque) {
  Host h(HostConfig{.app = AppKind::Console});
  for (int mode = 0; mode < 4; ++mode) {
    for (bool copying : {false, true}) {
      Handle p = h.host.NewPicture(PictureSpec{});
      uint8_t* row = h.host.RowAddress(p, 0);
      const uint8_t white[4] = {255, 255, 255, 127};
      std::memcpy(row, white, 4);
      // In place, the result is the picture itself. The comparison with p before the release below
      // keeps it from being released twice.
      Handle out = p;
      if (copying) {
        out = h.Gray(p, mode);
        ASSERT_NE(out, nullptr);
      } else {
        EXPECT_TRUE(h.GrayInPlace(p, mode));
      }
      const uint8_t v = mode == 2 ? 254 : 255;
      row = h.host.RowAddress(out, 0);
      EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{v, v, v, 0}))
          << "mode " << mode << (copying ? " copy" : " in place");
      if (out != p) h.host.Release(out);
      h.host.Release(p);
    }
  }
  h.Finish({});
}

TEST(MethodGrayScale, PhotosMatchReferenceInEveryLayout) {
  Host h;
  for (const char* file : {"demoin.png", "demoin.jpg", "pngtest.png"}) {
    for (const Layout& layout : DesktopLayouts()) {
      for (int mode = 0; mode < 4; ++mode) {
        Handle p = h.host.LoadPicture(DataFile(file),
                                      PictureSpec{.alphaInfo = layout.alphaInfo, .rowPadding = 4});
        // The levels come from the pixels as this layout stores them, not from the file, so any
        // change made to the colours on loading is already in the expected values.
        const auto levels = ReferenceLevels(h.Pixels(p), mode);
        // ASSERT ends the test here on failure, as comparing a picture left unconverted would only
        // report every pixel.
        ASSERT_TRUE(h.GrayInPlace(p, mode));
        ExpectGrey(h, p, levels, std::string(file) + " " + layout.name);
        h.host.Release(p);
      }
    }
  }
  h.Finish({});
}

TEST(MethodGrayScale, PhotosMatchReferenceOnConsole) {
  Host h(HostConfig{.app = AppKind::Console});
  for (const char* file : {"demoin.png", "demoin.jpg", "pngtest.png"}) {
    for (int mode = 0; mode < 4; ++mode) {
      Handle p = h.host.LoadPicture(DataFile(file));
      const auto levels = ReferenceLevels(h.Pixels(p), mode);
      // The copy is made first, while the picture still has its colours. After GrayInPlace it
      // would be made from grey.
      Handle copy = h.Gray(p, mode);
      ASSERT_NE(copy, nullptr);
      ExpectGrey(h, copy, levels, std::string(file) + " copy");
      ASSERT_TRUE(h.GrayInPlace(p, mode));
      ExpectGrey(h, p, levels, std::string(file) + " in place");
      EXPECT_EQ(h.PixelBytes(p), h.PixelBytes(copy));
      h.host.Release(copy);
      h.host.Release(p);
    }
  }
  h.Finish({});
}

// Modes outside 0..3, negative ones included, change nothing and make nothing.
TEST(MethodGrayScale, ModesOutsideTheFourAreRefused) {
  Host h;
  // The extremes of HostInteger test both ends of the range check, and 4 and -1 are the nearest
  // values outside it.
  std::vector<int64_t> modes = {4, -1, 5, std::numeric_limits<simhost::HostInteger>::min(),
                                std::numeric_limits<simhost::HostInteger>::max()};
  if (sizeof(simhost::HostInteger) == 8) modes.push_back(int64_t{1} << 32);  // 0 if cut to 32 bits
  for (const Layout& layout : DesktopLayouts()) {
    Handle p = h.MakeIn(layout, 3, 2, Noise(6, 9), 4);
    // One snapshot serves all the modes: the bytes are compared after the last call, so a change
    // made by any of them shows.
    const auto before = h.AllRowBytes(p);
    for (int64_t mode : modes) {
      EXPECT_FALSE(h.GrayInPlace(p, mode)) << mode;
      EXPECT_EQ(h.Gray(p, mode), nullptr) << mode;
    }
    EXPECT_EQ(h.AllRowBytes(p), before) << layout.name;
    h.host.Release(p);
  }
  h.Finish({});  // the new pictures made for refused modes were released
}

TEST(MethodGrayScale, ModesOutsideTheFourAreRefusedOnConsole) {
  Host h(HostConfig{.app = AppKind::Console});
  Handle p = h.Make(3, 2, Noise(6, 9));
  const auto before = h.PixelBytes(p);
  for (int64_t mode : {int64_t{4}, int64_t{-1}}) {
    EXPECT_FALSE(h.GrayInPlace(p, mode));
    EXPECT_EQ(h.Gray(p, mode), nullptr);
  }
  EXPECT_EQ(h.PixelBytes(p), before);
  h.Finish({p});
}

TEST(MethodGrayScale, NilAndUnopenablePictures) {
  Host h;
  EXPECT_FALSE(h.GrayInPlace(nullptr, 0));
  EXPECT_EQ(h.Gray(nullptr, 0), nullptr);
  // A picture that cannot be written in place: a vector picture.
  Handle vector = h.Make(2, 2, Noise(4, 2), PictureSpec{.kind = 1});
  EXPECT_FALSE(h.GrayInPlace(vector, 0));
  h.Finish({vector});
}

// Layouts 0 and 7 never lock. In place that is a refusal; a copy reads them through a bitmap
// copy in the host's layout, so it is converted (and a bad mode gives nil).
TEST(MethodGrayScale, LayoutsZeroAndSeven) {
  // Both ways are tried on the same picture, with its bytes compared after each, since neither the
  // refusal nor the copying may change it.
  Host h;
  for (uint32_t code : {0u, 7u}) {
    Handle p =
        h.Make(3, 2, Noise(6, 21), PictureSpec{.storage = Storage::Bitmap, .alphaInfo = code});
    const auto before = h.AllRowBytes(p);
    EXPECT_FALSE(h.GrayInPlace(p, 1)) << code;
    EXPECT_EQ(h.AllRowBytes(p), before);
    for (int mode = 0; mode < 4; ++mode) {
      Handle copy = h.Gray(p, mode);
      ASSERT_NE(copy, nullptr) << code;
      // The levels may be read after Gray, because copying leaves the source alone. They come from
      // the colours the host reports for p, not from the noise it was made with.
      ExpectGrey(h, copy, ReferenceLevels(h.Pixels(p), mode), "layout " + std::to_string(code));
      h.host.Release(copy);
    }
    EXPECT_EQ(h.Gray(p, 4), nullptr);
    EXPECT_EQ(h.Gray(p, -1), nullptr);
    EXPECT_EQ(h.AllRowBytes(p), before);
    h.host.Release(p);
  }
  h.Finish({});
}

// The two pictures have the same size and differ in the alpha channel, so the size alone cannot
// explain the refusal.
TEST(MethodGrayScale, WideSourceWithoutAlphaChannelGetsNoCopy) {
  Host h;
  Handle plain = h.host.NewPicture(PictureSpec{.width = 40000, .height = 1});
  EXPECT_EQ(h.Gray(plain, 0), nullptr);
  Handle withAlpha =
      h.host.NewPicture(PictureSpec{.width = 40000, .height = 1, .hasAlphaChannel = true});
  // Setting every 997th pixel avoids 40000 host calls. The pixel checked below, x = 997, is the
  // second one set; red in mode 0 gives 85.
  for (int64_t x = 0; x < 40000; x += 997) h.host.SetPixel(withAlpha, x, 0, Rgba{255, 0, 0, 255});
  Handle copy = h.Gray(withAlpha, 0);
  ASSERT_NE(copy, nullptr) << "the size limit holds only for pictures without alpha channel";
  EXPECT_EQ(h.host.Info(copy).width, 40000);
  EXPECT_EQ(h.host.GetPixel(copy, 997, 0), (Rgba{85, 85, 85, 255}));
  h.Finish({plain, withAlpha, copy});
}

TEST(MethodGrayScale, CopyKeepsTheResolution) {
  Host h;
  // The two resolutions differ, so a swap of vertical and horizontal would show.
  Handle p = h.Make(2, 2, Noise(4, 4),
                    PictureSpec{.verticalResolution = 300, .horizontalResolution = 150});
  Handle copy = h.Gray(p, 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(h.host.Info(copy).verticalResolution, 300);
  EXPECT_EQ(h.host.Info(copy).horizontalResolution, 150);
  // The caller holds the only reference, so one release frees the copy.
  EXPECT_EQ(h.host.RefCount(copy), 1);
  h.Finish({p, copy});
}

TEST(MethodGrayScale, EmptyPictures) {
  Host h;
  for (auto [w, hgt] : {std::pair<int64_t, int64_t>{0, 3}, {3, 0}, {0, 0}}) {
    Handle p = nullptr;
    try {
      // The host may refuse an empty size by throwing, and then the whole test is skipped. No
      // picture is held at that point, as each earlier one was released at the end of its turn.
      p = h.host.NewPicture(PictureSpec{.width = w, .height = hgt});
    } catch (const std::exception&) {
      GTEST_SKIP() << "the emulated host makes no picture of " << w << "x" << hgt;
    }
    // With no pixels to write, converting in place still counts as success, while a copy gives
    // nil.
    EXPECT_TRUE(h.GrayInPlace(p, 0));
    EXPECT_EQ(h.Gray(p, 0), nullptr) << "no writer for an empty picture";
    h.host.Release(p);
  }
  h.Finish({});
}

// A missing GD row is neither read nor written; the other rows are converted.
TEST(MethodGrayScale, MissingGdRowIsLeftAlone) {
  Host h(HostConfig{.app = AppKind::Console});
  const auto pixels = Noise(4 * 3, 13);
  Handle p = h.Make(4, 3, pixels);
  // Read while all three rows are still there.
  const auto levels = ReferenceLevels(h.Pixels(p), 0);
  // The address is kept from before the row is taken away, so that its 16 bytes, four pixels, can
  // still be examined at the end.
  const uint8_t* middle = h.host.RowAddress(p, 1);
  const std::vector<uint8_t> middleBefore(middle, middle + 16);
  h.host.SetNilRow(p, 1);

  Handle copy = h.Gray(p, 0);
  ASSERT_NE(copy, nullptr);
  // Row 2 uses levels 8 to 11; entries 4 to 7 belong to the missing row and are skipped.
  for (int64_t y : {0, 2})
    for (int64_t x = 0; x < 4; ++x) {
      const int g = levels[size_t(y * 4 + x)];
      EXPECT_EQ(h.host.GetPixel(copy, x, y), (Rgba{uint8_t(g), uint8_t(g), uint8_t(g), 255}));
    }
  // Comes after the copy, which needs the source's colours.
  EXPECT_TRUE(h.GrayInPlace(p, 0));
  for (int64_t y : {0, 2})
    for (int64_t x = 0; x < 4; ++x) {
      const int g = levels[size_t(y * 4 + x)];
      EXPECT_EQ(h.host.GetPixel(p, x, y), (Rgba{uint8_t(g), uint8_t(g), uint8_t(g), 255}));
    }
  EXPECT_EQ(std::vector<uint8_t>(middle, middle + 16), middleBefore);
  h.Finish({p, copy});
}

// The copy is written in the new picture's own layout, whatever the source's: every source
// layout into every layout the host may make new pictures in.
class MethodGrayScaleCopy : public ::testing::TestWithParam<uint32_t> {};

// The levels are checked twice: ExpectGrey reads the raw bytes by the layout the copy reports, and
// GetPixel asks the host for the colour. Bytes written in another order than the reported one
// would fail.
TEST_P(MethodGrayScaleCopy, WrittenInTheNewPicturesLayout) {
  const uint32_t hostLayout = GetParam();
  Host h(HostConfig{.desktopAlphaInfo = hostLayout});
  const auto pixels = Noise(5 * 3, 17);
  for (const Layout& layout : DesktopLayouts()) {
    for (int mode = 0; mode < 4; ++mode) {
      Handle source = h.MakeIn(layout, 5, 3, pixels, 8);
      const auto sourceBefore = h.AllRowBytes(source);
      const auto levels = ReferenceLevels(h.Pixels(source), mode);
      Handle copy = h.Gray(source, mode);
      ASSERT_NE(copy, nullptr);
      const std::string what = std::string(layout.name) + " into layout " +
                               std::to_string(hostLayout) + " mode " + std::to_string(mode);
      EXPECT_EQ(h.host.Info(copy).alphaInfo, hostLayout);
      ExpectGrey(h, copy, levels, what);
      for (int64_t y = 0; y < 3; ++y)
        for (int64_t x = 0; x < 5; ++x) {
          const uint8_t g = uint8_t(levels[size_t(y * 5 + x)]);
          EXPECT_EQ(h.host.GetPixel(copy, x, y), (Rgba{g, g, g, 255})) << what;
        }
      EXPECT_EQ(h.AllRowBytes(source), sourceBefore) << "the receiver is only read";
      EXPECT_EQ(h.host.RefCount(copy), 1);
      EXPECT_EQ(h.host.Info(source).lockCount, 0);
      EXPECT_EQ(h.host.Info(copy).lockCount, 0);
      // When the layouts agree, the copy holds what converting in place leaves.
      if (layout.alphaInfo == hostLayout) {
        // Must stay after the check that the source is unchanged, since it overwrites the source.
        EXPECT_TRUE(h.GrayInPlace(source, mode));
        EXPECT_EQ(h.PixelBytes(source), h.PixelBytes(copy)) << what;
      }
      h.host.Release(copy);
      h.host.Release(source);
    }
  }
  h.Finish({});
}

// These are the layouts that lock; 0 and 7 have a test of their own. Without this line the
// parameterised test would not run.
INSTANTIATE_TEST_SUITE_P(HostLayouts, MethodGrayScaleCopy,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

TEST(MethodGrayScale, CopyOfAPhotoEqualsInPlaceWhenLayoutsAgree) {
  // The host makes new pictures in layout 5, like the photo below. With different layouts equal
  // levels could still differ in bytes, as alpha may stand first or last.
  Host h(HostConfig{.desktopAlphaInfo = 5});
  for (int mode = 0; mode < 4; ++mode) {
    Handle a = h.host.LoadPicture(DataFile("demoin.jpg"), PictureSpec{.alphaInfo = 5});
    Handle copy = h.Gray(a, mode);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(h.GrayInPlace(a, mode));
    EXPECT_EQ(h.PixelBytes(a), h.PixelBytes(copy)) << "mode " << mode;
    h.host.Release(copy);
    h.host.Release(a);
  }
  h.Finish({});
}

}  // namespace
}  // namespace methodtest
