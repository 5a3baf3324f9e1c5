// Pictures that no lock path accepts, read through a plain copy drawn by the host.
#include "PictureTestSupport.h"
#include "host/HostEntryPoints.h"

using namespace picturetest;
using quillmark::PictureReader;
using simhost::AppKind;
using simhost::Rgba;
using simhost::Storage;

namespace {

using picturetest::operator<<;

// Lookups compares these declarations as whole strings, so they have to match what is asked of the
// host character for character, parameter names and defaults included. A changed space here would
// turn an expected count of 1 into 0.
constexpr char kMaskGetter[] = "Mask(create As Boolean = True) As Picture";
constexpr char kMaskSetter[] = "Mask(assigns newMask As Picture)";
constexpr char kConstructor[] = "Constructor(width as integer, height as integer)";

// Counts how often exactly this declaration stands in the host's record of method lookups; one
// that was not asked for gives 0.
int Lookups(simhost::SimHost& host, const std::string& declaration) {
  auto lookups = host.MethodLookups();
  return int(std::count(lookups.begin(), lookups.end(), declaration));
}

// A desktop picture without a usable layout (alpha-info 0).
simhost::PictureSpec Unlockable(int64_t width, int64_t height, bool alpha) {
  simhost::PictureSpec spec = Spec(width, height);
  spec.storage = Storage::Bitmap;
  spec.alphaInfo = 0;
  // The flag varies apart from the alpha-info, which stays 0, so pictures with and without an
  // alpha channel both end up on the copy path.
  spec.hasAlphaChannel = alpha;
  return spec;
}

// The name becomes the suffix of the generated test, so it has to be unique in its suite and made
// of letters, digits and underscores.
struct CopyCase {
  const char* name;
  bool alpha;
};

class CopyPath : public ::testing::TestWithParam<CopyCase> {};

// The copy has the picture's size and colours; it lives exactly as long as the editor.
TEST_P(CopyPath, ReadsThroughACopy) {
  const bool alpha = GetParam().alpha;
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::Handle pic = host->NewPicture(Unlockable(4, 3, alpha));
  // The size is not square, the position is off the diagonal and the three colours differ, so a
  // swapped axis or swapped channels in the drawing would show.
  host->SetPixel(pic, 2, 1, Rgba{10, 20, 30, 255});
  {
    // The inner block ends the reader's life before the picture is released and the host is
    // checked; what the reader still holds has to be given back by then.
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureEditor(pic, true, false));
    simhost::Handle copy = reader.picture;
    ASSERT_NE(copy, pic);
    simhost::PictureInfo info = host->Info(copy);
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.hasAlphaChannel, alpha);
    EXPECT_EQ(reader.hasAlphaChannel, alpha);
    // The one lock is the open reader's, on the copy. The original must show 0 at the same time,
    // or a failed lock attempt on it was left standing.
    EXPECT_EQ(info.lockCount, 1);
    EXPECT_EQ(host->RefCount(copy), 1) << "only the editor holds the copy";
    EXPECT_EQ(host->GetPixel(copy, 2, 1), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(reader.pixelFormat, 2u);
    // With an alpha channel the copy involves one lookup of this constructor; without one it is
    // not asked for at all, so the two cases reach their copy by different ways.
    EXPECT_EQ(Lookups(host.host, kConstructor), alpha ? 1 : 0);
    EXPECT_EQ(Count(Debug("Trying clone....")), 1);
    EXPECT_TRUE(Logged(Debug("cp ") + Pointer(copy)));
    EXPECT_EQ(host->Info(pic).lockCount, 0);
    EXPECT_EQ(host->RefCount(pic), 1);
  }
  host->Release(pic);
  host.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Pictures, CopyPath,
                         ::testing::Values(CopyCase{"WithAlphaChannel", true},
                                           CopyCase{"WithoutAlphaChannel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first four fields set the host up; the others say what is expected of it.
struct MaskCase {
  const char* name;
  double version;
  bool offerEveryVersion;  // the host offers the other version's way too
  bool withholdGetter;
  int getterLookups;
  bool pictureMaskEntryPoint;
  bool noMaskLine;
  bool maskFound;  // else the copy is drawn with the mask in place
};

class CopyPathMask : public ::testing::TestWithParam<MaskCase> {};

// The mask is read without creating one, taken off for the drawing and put back.
TEST_P(CopyPathMask, DrawsWithoutTheMaskAndRestoresIt) {
  const MaskCase& c = GetParam();
  simhost::HostConfig config = Config(c.version, AppKind::Desktop);
  config.offerEveryVersion = c.offerEveryVersion;
  TestHost host(config);
  simhost::Handle pic = host->NewPicture(Unlockable(3, 2, false));
  host->SetPixel(pic, 1, 1, Rgba{10, 20, 30, 255});
  simhost::Handle mask = host->NewPicture(Spec(3, 2));  // white: hides every pixel
  host->SetMask(pic, mask);
  if (c.withholdGetter) host->WithholdMethod(pic, kMaskGetter);
  {
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureEditor(pic, true, false));
    // The pixel at (1, 1) tells the two outcomes apart: 10, 20, 30 when the mask was off during
    // the drawing, white when it hid the picture.
    if (c.maskFound) {
      EXPECT_EQ(host->GetPixel(reader.picture, 1, 1), (Rgba{10, 20, 30, 255}))
          << "drawn without the mask";
    } else {
      EXPECT_EQ(host->GetPixel(reader.picture, 1, 1), (Rgba{255, 255, 255, 255}))
          << "drawn with the mask in place";
    }
    EXPECT_EQ(Lookups(host.host, kMaskGetter), c.getterLookups);
    // The setter is looked up once to take the mask off and once to put it back, hence 2; where no
    // mask was found there is nothing to do, hence 0.
    EXPECT_EQ(Lookups(host.host, kMaskSetter), c.maskFound ? 2 : 0);
    // This counts requests for the name, not successes: Host2021NoGetter expects true although
    // that host has no such entry point to give.
    EXPECT_EQ(host->LookupCount("REALGetPictureMask") > 0, c.pictureMaskEntryPoint);
    EXPECT_EQ(Logged(Debug("No Mask function!?")), c.noMaskLine);
    EXPECT_TRUE(Logged(Debug("MyREALNewPicture 3, 2, 32")));
  }
  // Checked after the reader is gone: the picture must hold the very same mask handle, not an
  // equal one.
  EXPECT_EQ(host->Info(pic).mask, mask);
  EXPECT_EQ(host->RefCount(mask), 2);  // the test's and the picture's
  host->Release(pic);
  host->Release(mask);
  host.ExpectClean();
}

// The versions 2020.0 and 2020.01 lie on either side of the switch: the first asks for the entry
// point and looks up no getter, the second looks up the getter and leaves the entry point alone.
INSTANTIATE_TEST_SUITE_P(
    Versions, CopyPathMask,
    ::testing::Values(MaskCase{"Host2021", 2021.0, false, false, 1, false, false, true},
                      MaskCase{"Host2020_01", 2020.01, false, false, 1, false, false, true},
                      MaskCase{"Host2020", 2020.0, false, false, 0, true, false, true},
                      // Hosts that offer both ways: the version decides which one is taken.
                      MaskCase{"Host2021OfferingBoth", 2021.0, true, false, 1, false, false, true},
                      MaskCase{"Host2020OfferingBoth", 2020.0, true, false, 0, true, false, true},
                      // Without the getter method the entry point is the fallback; a host of this
                      // version has none either, so the mask stays on.
                      MaskCase{"Host2021NoGetter", 2021.0, false, true, 1, true, true, false},
                      MaskCase{"Host2021NoGetterOfferingEntryPoint", 2021.0, true, true, 1, true,
                               true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The two values differ so that an exchange would be noticed; the log line names the horizontal
// one first, 150, 300.
TEST(CopyPathResolution, CopyKeepsTheResolution) {
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::PictureSpec spec = Unlockable(2, 2, false);
  spec.verticalResolution = 300;
  spec.horizontalResolution = 150;
  simhost::Handle pic = host->NewPicture(spec);
  {
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureEditor(pic, true, false));
    simhost::PictureInfo info = host->Info(reader.picture);
    EXPECT_EQ(info.verticalResolution, 300);
    EXPECT_EQ(info.horizontalResolution, 150);
    EXPECT_EQ(reader.verticalResolution, 300);
    EXPECT_EQ(reader.horizontalResolution, 150);
    EXPECT_TRUE(Logged(Debug("set resoluton to 150, 300")));
  }
  host->Release(pic);
  host.ExpectClean();
}

// The integer properties read, through a resolver that hands every other name to the host's.
REALResolver gHostResolver = nullptr;
using GetInteger = RBBoolean (*)(REALobject, const char*, RBInteger*);
// These are globals because the resolver and the getter are plain function pointers and can carry
// no state. Reads are appended and the test compares the whole list, so it has to be empty when
// the test starts.
GetInteger gHostGetInteger = nullptr;
std::vector<std::string> gIntegerReads;

// The name is noted before the call is passed on, so a property that cannot be read is recorded
// too. The host's getter is set by then, since RecordingResolver stores it before handing this
// function out.
RBBoolean RecordingGetInteger(REALobject object, const char* name, RBInteger* value) {
  gIntegerReads.push_back(name);
  return gHostGetInteger(object, name, value);
}
// If the host has no such entry point the answer stays null, so the recorder does not make a
// missing function look present.
void* RecordingResolver(const char* name) {
  if (std::string(name) == "REALGetPropValueInteger") {
    gHostGetInteger = reinterpret_cast<GetInteger>(gHostResolver(name));
    return gHostGetInteger ? reinterpret_cast<void*>(&RecordingGetInteger) : nullptr;
  }
  return gHostResolver(name);
}

struct ResolutionCase {
  const char* name;
  std::optional<int64_t> vertical, horizontal;
  bool set;
};

class CopyResolution : public ::testing::TestWithParam<ResolutionCase> {};

// Both resolutions are read; the copy takes them only when both are known and above 0.
TEST_P(CopyResolution, TakenWhenBothAreKnown) {
  const ResolutionCase& c = GetParam();
  TestHost host(Config(2025.01, AppKind::Desktop));
  // A pointer cached earlier would bypass the recorder and leave the list empty.
  ASSERT_EQ(host->LookupCount("REALGetPropValueInteger"), 0) << "not yet cached";
  // The host's resolver must be saved before the recorder is installed; the other way round the
  // recorder would be saved as its own target and call itself without end.
  gHostResolver = quillmark::host::Resolver();
  quillmark::host::SetResolver(&RecordingResolver);
  simhost::PictureSpec spec = Unlockable(2, 2, false);
  spec.verticalResolution = c.vertical;
  spec.horizontalResolution = c.horizontal;
  simhost::Handle pic = host->NewPicture(spec);
  // Called directly, without a reader, so that the recorded reads are those of the copying. The
  // test owns the returned copy and releases it below.
  simhost::Handle copy = quillmark::DuplicatePictureWithoutMaskOrAlpha(pic);
  ASSERT_NE(copy, nullptr);
  // The list is the same in each case: with NoVertical the horizontal resolution is still read
  // after the vertical one has failed.
  EXPECT_EQ(gIntegerReads, (std::vector<std::string>{"Width", "Height", "VerticalResolution",
                                                     "HorizontalResolution"}));
  simhost::PictureInfo info = host->Info(copy);
  // A copy whose resolution is not set has 72. HorizontalZero has a good vertical value of 300,
  // yet both stay at 72: one value is not taken without the other.
  EXPECT_EQ(info.verticalResolution, c.set ? c.vertical : 72);
  EXPECT_EQ(info.horizontalResolution, c.set ? c.horizontal : 72);
  EXPECT_EQ(CountStarting(Debug("set resoluton to")), c.set ? 1 : 0);
  quillmark::host::SetResolver(gHostResolver);
  host->Release(copy);
  host->Release(pic);
  host.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Resolutions, CopyResolution,
                         ::testing::Values(ResolutionCase{"Both", 300, 150, true},
                                           ResolutionCase{"NoVertical", std::nullopt, 150, false},
                                           ResolutionCase{"NoHorizontal", 300, std::nullopt, false},
                                           ResolutionCase{"HorizontalZero", 300, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without "REALLockObject" the copy's creation reference becomes the editor's: the copy lives
// as long as the editor and goes with it.
TEST(CopyPathReferences, WithoutLockObjectTheEditorKeepsTheCreationReference) {
  simhost::HostConfig config = Config(2025.01, AppKind::Desktop);
  config.withheld.insert("REALLockObject");
  TestHost host(config);
  simhost::Handle pic = host->NewPicture(Unlockable(3, 2, false));
  simhost::Handle copy = nullptr;
  {
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureEditor(pic, true, false));
    copy = reader.picture;
    ASSERT_NE(copy, pic);
    // The same count as with the entry point present, so the missing function neither leaks a
    // reference nor drops one too many.
    EXPECT_EQ(host->RefCount(copy), 1);
    EXPECT_EQ(host->RefCount(pic), 1);
  }
  EXPECT_EQ(host->RefCount(copy), 0) << "freed with the editor";
  EXPECT_EQ(host->RefCount(pic), 1);
  host->Release(pic);
  host.ExpectClean();
}

// A copy that cannot be locked either fails the opening; it is not copied again.
TEST(CopyPathFailures, NoSecondCopy) {
  simhost::HostConfig config = Config(2025.01, AppKind::Desktop);
  config.desktopAlphaInfo = 0;  // new pictures cannot be locked either
  TestHost host(config);
  simhost::Handle pic = host->NewPicture(Unlockable(2, 2, false));
  {
    PictureReader reader;
    EXPECT_FALSE(reader.GetPictureEditor(pic, true, false));
    // A second attempt on the copy would log this line again and make the count 2.
    EXPECT_EQ(Count(Debug("Trying clone....")), 1);
    EXPECT_EQ(Count(Debug("GetPictureEditor failed")), 1);  // from the reopening
    EXPECT_EQ(reader.picture, nullptr);
  }
  host->Release(pic);
  host.ExpectClean();
}

// Each case breaks one step of the copying: reading the size, making the new picture, drawing into
// it.
struct NoCopyCase {
  const char* name;
  bool withholdWidth;
  bool refuseNewPicture;
  bool refuseGraphics;  // nothing can be drawn into the copy
};

class CopyPathNoCopy : public ::testing::TestWithParam<NoCopyCase> {};

TEST_P(CopyPathNoCopy, FailsTheOpening) {
  const NoCopyCase& c = GetParam();
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::Handle pic = host->NewPicture(Unlockable(2, 2, false));
  if (c.withholdWidth) host->WithholdProperty(pic, "Width");
  host->refusals().newPicture = c.refuseNewPicture;
  host->refusals().graphics = c.refuseGraphics;
  {
    PictureReader reader;
    EXPECT_FALSE(reader.GetPictureEditor(pic, true, false));
    // The null pointer is logged in all three cases, also in NotDrawn, where making the picture is
    // not refused: a copy that could not be drawn is not handed on.
    EXPECT_TRUE(Logged(Debug("cp ") + Pointer(nullptr)));
    EXPECT_EQ(Count(Debug("GetPictureEditor failed")), 1);
  }
  host->Release(pic);
  host.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyPathNoCopy,
                         ::testing::Values(NoCopyCase{"WidthUnreadable", true, false, false},
                                           NoCopyCase{"NoNewPicture", false, true, false},
                                           NoCopyCase{"NotDrawn", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
