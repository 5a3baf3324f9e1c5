// Drawing one picture into another: the host's DrawPicture by version, and the own row copy
// between GD images.
#include <cstring>

#include "PictureTestSupport.h"

using namespace picturetest;
using simhost::AppKind;
using simhost::Rgba;
using simhost::Storage;

namespace {

using picturetest::operator<<;

// The tests count this text among the method lookups the host recorded and withhold the method by
// it, so every space and default value has to equal what the plug-in asks for. With a differing
// text, the checks for zero lookups would pass without proving anything.
constexpr char kDrawDouble[] =
    "DrawPicture(Image as Picture, x as Double, y as Double, w as Double, h as Double, "
    "sx as Double = 0, sy as Double = 0, sw as Double = -10000, sh as Double = -10000)";
constexpr char kDrawInteger[] =
    "DrawPicture(Image as Picture, x as Integer, y as Integer, w as Integer, h as Integer, "
    "sx as Integer = 0, sy as Integer = 0, sw as Integer = -10000, sh as Integer = -10000)";

// Row by row for a 3 x 2 picture. The alpha values run from 0 over 4, 128 and 200 to 255, so a
// copy that drops or rounds alpha shows up. The second entry, with alpha 0, lands at (1, 0) and is
// read back as a raw word further down.
const Rgba kColours[6] = {{255, 0, 0, 255}, {0, 255, 0, 0},      {0, 0, 255, 128},
                          {1, 2, 3, 4},     {200, 100, 50, 200}, {9, 9, 9, 255}};

// Expects a picture of at least 3 x 2 pixels: (2, 1) takes colour 1 * 3 + 2 = 5, the last one. In
// a wider picture the columns from 3 on keep what they had.
void Paint(simhost::SimHost& host, simhost::Handle pic) {
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) host.SetPixel(pic, x, y, kColours[y * 3 + x]);
}

// Goes through RowAddress for each row, so padding between rows plays no part, and compares width
// * 4 bytes, which presumes 32-bit pixels. The words must match exactly, including their alpha
// bits.
bool SameRows(simhost::SimHost& host, simhost::Handle a, simhost::Handle b, int width, int height) {
  for (int y = 0; y < height; ++y)
    if (std::memcmp(host.RowAddress(a, y), host.RowAddress(b, y), size_t(width) * 4) != 0)
      return false;
  return true;
}

// One host version with the DrawPicture declaration it must be asked for and the one it must not
// be asked for.
struct FormCase {
  const char* name;
  double version;
  AppKind app;
  const char* used;
  const char* unused;
  bool offerEveryVersion = false;  // both forms offered: the version still decides
};

class DrawPictureForm : public ::testing::TestWithParam<FormCase> {};

// The recorded lookups prove which form was chosen: exactly one for the expected declaration, none
// for the other. The missing "drawpicture failes?" line shows that the host did the drawing, since
// that line comes before the own copy, which would give equal rows as well.
TEST_P(DrawPictureForm, UsesTheFormOfTheHostVersion) {
  const FormCase& c = GetParam();
  simhost::HostConfig config = Config(c.version, c.app);
  config.offerEveryVersion = c.offerEveryVersion;
  TestHost host(config);
  simhost::Handle source = host->NewPicture(Spec(3, 2));
  simhost::Handle dest = host->NewPicture(Spec(3, 2));
  Paint(host.host, source);
  EXPECT_TRUE(quillmark::GraphicsDrawPicture(dest, source, 0, 0, 3, 2, 0, 0, 3, 2));
  auto lookups = host->MethodLookups();
  EXPECT_EQ(std::count(lookups.begin(), lookups.end(), c.used), 1);
  EXPECT_EQ(std::count(lookups.begin(), lookups.end(), c.unused), 0);
  EXPECT_FALSE(Logged(Debug("drawpicture failes?")));
  EXPECT_TRUE(SameRows(host.host, source, dest, 3, 2));
  host->Release(dest);
  host->Release(source);
  host.ExpectClean();
}

// 2018.01 and 2018.02 are the two sides of the switch between the forms. The last two cases repeat
// them with both forms on offer, so a choice made by trying which method exists would be caught.
// The console cases show that the kind of host does not matter.
INSTANTIATE_TEST_SUITE_P(
    Versions, DrawPictureForm,
    ::testing::Values(
        FormCase{"Double2018_02", 2018.02, AppKind::Desktop, kDrawDouble, kDrawInteger},
        FormCase{"Integer2018_01", 2018.01, AppKind::Desktop, kDrawInteger, kDrawDouble},
        FormCase{"ConsoleDouble", 2025.01, AppKind::Console, kDrawDouble, kDrawInteger},
        FormCase{"ConsoleInteger", 2017.0, AppKind::Console, kDrawInteger, kDrawDouble},
        FormCase{"Double2018_02BothOffered", 2018.02, AppKind::Desktop, kDrawDouble, kDrawInteger,
                 true},
        FormCase{"Integer2018_01BothOffered", 2018.01, AppKind::Desktop, kDrawInteger, kDrawDouble,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the Double form on 2018.02 the own copy runs although the Integer form exists; two
// 3 x 2 true-colour images end up with the same pixel words, alpha bits included.
TEST(DrawPictureOwnCopy, CopiesTrueColourRowsWithAlpha) {
  simhost::HostConfig config = Config(2018.02, AppKind::Console);
  config.offerEveryVersion = true;  // the Integer form is there
  TestHost host(config);
  simhost::Handle source = host->NewPicture(Spec(3, 2));
  simhost::Handle dest = host->NewPicture(Spec(3, 2));
  // Has to come before the draw. The method is withheld through the destination, because that is
  // the picture whose Graphics object is asked for it.
  host->WithholdMethod(dest, kDrawDouble);
  Paint(host.host, source);
  // Guards the final comparison: if the images were equal already, a copy that did nothing would
  // pass.
  ASSERT_FALSE(SameRows(host.host, source, dest, 3, 2));
  EXPECT_TRUE(quillmark::GraphicsDrawPicture(dest, source, 0, 0, 3, 2, 0, 0, 3, 2));
  auto lookups = host->MethodLookups();
  EXPECT_EQ(std::count(lookups.begin(), lookups.end(), kDrawInteger), 0);
  EXPECT_TRUE(Logged(Debug("Failed to get DrawPicture function.")));
  EXPECT_TRUE(Logged(Debug("drawpicture failes?")));
  EXPECT_TRUE(Logged(Debug("OwnCopy")));
  EXPECT_TRUE(Logged(Debug("sw 3")));
  EXPECT_TRUE(Logged(Debug("sourcep.width 3")));
  EXPECT_TRUE(Logged(Debug("destp.depth 32")));
  EXPECT_EQ(Count(Debug("copied")), 1);
  EXPECT_TRUE(SameRows(host.host, source, dest, 3, 2));
  // Four bytes into row 0 is pixel (1, 0), painted with alpha 0. GD counts alpha the other way
  // round in seven bits, 0 for opaque and 127 for transparent, so the top byte must be 127. memcpy
  // reads the word without aliasing or alignment trouble.
  uint32_t word;
  std::memcpy(&word, host->RowAddress(dest, 0) + 4, 4);
  EXPECT_EQ(word >> 24, 127u) << "fully transparent in GD terms";
  EXPECT_EQ(host->Info(dest).lockCount, 0);
  EXPECT_EQ(host->Info(source).lockCount, 0);
  EXPECT_EQ(host->Info(dest).clearCacheCount, 1);
  host->Release(dest);
  host->Release(source);
  host.ExpectClean();
}

// Each value used below departs in one respect from a 3 x 2 draw that would otherwise be copied,
// so a refusal can be put down to that one respect.
enum class Change {
  None,
  SourceWidth,
  Palette,
  RefuseSource,
  RefuseDest,
  NilSource,
  Sizes,
  DestOrigin,
  SourceOrigin
};

struct CopyCase {
  const char* name;
  Change change;
  const char* line;    // logged, or nil
  int64_t destCaches;  // REALPictureClearCache calls on the destination
};

class DrawPictureOwnCopyRefused : public ::testing::TestWithParam<CopyCase> {};

// Whatever stops the own copy leaves the destination as it was and every lock released.
TEST_P(DrawPictureOwnCopyRefused, LeavesTheDestination) {
  const CopyCase& c = GetParam();
  TestHost host(Config(2025.01, AppKind::Console));
  // Only the image gets wider here; the rectangles stay 3 x 2 on both sides. The refusal must
  // therefore come from comparing the images, not the arguments.
  simhost::PictureSpec sourceSpec = Spec(c.change == Change::Sizes ? 4 : 3, 2);
  if (c.change == Change::Palette) sourceSpec.storage = Storage::GdPalette;
  simhost::Handle source = host->NewPicture(sourceSpec);
  simhost::Handle dest = host->NewPicture(Spec(3, 2));
  host->WithholdMethod(dest, kDrawDouble);
  Paint(host.host, source);
  // The first destination row, 3 pixels of 4 bytes, kept before the draw for comparison
  // afterwards.
  std::vector<uint8_t> before(host->RowAddress(dest, 0), host->RowAddress(dest, 0) + 12);
  if (c.change == Change::RefuseSource) host->RefuseLock(source);
  if (c.change == Change::RefuseDest) host->RefuseLock(dest);
  // The width drawn is 3, so a source width of 2 would call for scaling, which copying whole rows
  // cannot do.
  const int64_t sw = c.change == Change::SourceWidth ? 2 : 3;
  const int64_t x = c.change == Change::DestOrigin ? 1 : 0;
  const int64_t sy = c.change == Change::SourceOrigin ? 1 : 0;
  // The source picture exists even in the nil case and just isn't passed, so the lock checks and
  // the release below hold for every case.
  EXPECT_FALSE(quillmark::GraphicsDrawPicture(
      dest, c.change == Change::NilSource ? nullptr : source, x, 0, 3, 2, 0, sy, sw, 2));
  EXPECT_TRUE(Logged(Debug("drawpicture failes?")));
  EXPECT_FALSE(Logged(Debug("copied")));
  if (c.line) EXPECT_TRUE(Logged(Debug(c.line)));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), host->RowAddress(dest, 0)));
  EXPECT_EQ(host->Info(dest).lockCount, 0);
  EXPECT_EQ(host->Info(source).lockCount, 0);
  EXPECT_EQ(host->Info(dest).clearCacheCount, c.destCaches);
  host->Release(dest);
  host->Release(source);
  host.ExpectClean();
}

// The cache counts tell how far each attempt got. Rectangles that do not fit, a nil source and a
// source that cannot be locked end it before the destination is touched, giving 0. Once the source
// is locked the count is 1, even when the destination's own lock is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawPictureOwnCopyRefused,
    ::testing::Values(CopyCase{"SourceWidthDiffers", Change::SourceWidth, nullptr, 0},
                      CopyCase{"NilSource", Change::NilSource, "sourcepic (nil)", 0},
                      CopyCase{"PaletteSource", Change::Palette, "sourcep.depth 8", 1},
                      CopyCase{"ImagesDifferInSize", Change::Sizes, "sourcep.width 4", 1},
                      CopyCase{"SourceNotLockable", Change::RefuseSource,
                               "REALLockPictureDescription failed for source picture.", 0},
                      CopyCase{"DestinationNotLockable", Change::RefuseDest,
                               "REALLockPictureDescription failed for destinatiom picture.", 1},
                      // Whole rows are copied only between rectangles at the top left corner.
                      CopyCase{"DestinationOrigin", Change::DestOrigin, "x 1", 0},
                      CopyCase{"SourceOrigin", Change::SourceOrigin, "sy 1", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A desktop host hands no GD images: the own copy stops at the source.
TEST(DrawPictureOwnCopyDesktop, SourceIsNoGdImage) {
  // Version 2018.02 asks for the Double form, which is withheld below, so the call does reach the
  // own copy.
  TestHost host(Config(2018.02, AppKind::Desktop));
  simhost::Handle source = host->NewPicture(Spec(3, 2));
  simhost::Handle dest = host->NewPicture(Spec(3, 2));
  host->WithholdMethod(dest, kDrawDouble);
  Paint(host.host, source);
  const Rgba before = host->GetPixel(dest, 0, 0);
  EXPECT_FALSE(quillmark::GraphicsDrawPicture(dest, source, 0, 0, 3, 2, 0, 0, 3, 2));
  EXPECT_TRUE(Logged(Debug("REALLockPictureDescription failed for source picture.")));
  EXPECT_EQ(host->GetPixel(dest, 0, 0), before);
  host->Release(dest);
  host->Release(source);
  host.ExpectClean();
}

// A nil destination has no Graphics object; the host is not handed the nil picture.
TEST(DrawPictureGraphics, NilDestinationAsksTheHostNothing) {
  TestHost host(Config(2025.01, AppKind::Console));
  simhost::Handle source = host->NewPicture(Spec(3, 2));
  // Drops what creating the host and the picture logged. The last entry then belongs to this call,
  // and its being last shows that no own copy was tried afterwards.
  Entries().clear();
  EXPECT_FALSE(quillmark::GraphicsDrawPicture(nullptr, source, 0, 0, 3, 2, 0, 0, 3, 2));
  EXPECT_EQ(Entries().back(), Debug("Failed to get graphics."));
  EXPECT_EQ(host->Info(source).lockCount, 0);
  host->Release(source);
  host.ExpectClean();
}

// Without a Graphics object the call gives up altogether: no method is looked up and the own copy
// does not step in, so the destination still differs from the source.
TEST(DrawPictureGraphics, NoGraphicsNoDrawing) {
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::Handle source = host->NewPicture(Spec(3, 2));
  simhost::Handle dest = host->NewPicture(Spec(3, 2));
  Paint(host.host, source);
  host->refusals().graphics = true;
  Entries().clear();
  EXPECT_FALSE(quillmark::GraphicsDrawPicture(dest, source, 0, 0, 3, 2, 0, 0, 3, 2));
  EXPECT_EQ(Entries().back(), Debug("Failed to get graphics."));
  EXPECT_TRUE(host->MethodLookups().empty());
  EXPECT_FALSE(SameRows(host.host, source, dest, 3, 2));
  host->Release(dest);
  host->Release(source);
  host.ExpectClean();
}

}  // namespace
