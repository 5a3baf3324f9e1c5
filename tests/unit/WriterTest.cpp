// New pictures and the writer: sizes, the alpha path, resolutions and references.
#include "PictureTestSupport.h"

using namespace picturetest;
using quillmark::PictureReader;
using quillmark::PictureWriter;
using simhost::AppKind;

namespace {

using picturetest::operator<<;

// Creates pictures through NewPictureWithAlphaChannel and PictureWriter on the emulated host, then
// checks what the host holds: size, alpha channel, resolution, locks and references. Each test
// builds its own TestHost, which starts the plug-in and empties the log, and ends with
// ExpectClean. Readers and writers live in inner blocks so that their destructors have run before
// that final audit. A picture that outlives its writer belongs to the test, which must release it
// first.
struct AlphaPictureCase {
  const char* name;
  double version;
  int64_t width, height;
  bool made;
  bool offerEveryVersion = false;  // the host offers the constructor whatever its version
};

class WriterNewPictureWithAlphaChannel : public ::testing::TestWithParam<AlphaPictureCase> {};

TEST_P(WriterNewPictureWithAlphaChannel, MadeFromHost2011_04) {
  const AlphaPictureCase& c = GetParam();
  simhost::HostConfig config = Config(c.version, AppKind::Desktop);
  // Lets a case offer the constructor on a host that is too old. The picture must still be
  // refused, which shows that the version decides and not whether the constructor can be found.
  config.offerEveryVersion = c.offerEveryVersion;
  TestHost host(config);
  simhost::Handle pic = quillmark::NewPictureWithAlphaChannel(c.width, c.height);
  EXPECT_EQ(pic != nullptr, c.made);
  // The request is logged for refused pictures too, with the sizes as they were passed.
  EXPECT_TRUE(Logged(Debug("NewPictureWithAlphaChannel ") + std::to_string(c.width) + ", " +
                     std::to_string(c.height)));
  // A picture that is not to be made is not asked of the host: no instance, no constructor
  // looked up, nothing logged of either.
  EXPECT_EQ(host->LookupCount("PluginNewInstance") > 0, c.made);
  // Compares the whole list, so a second lookup or a different signature would fail as well.
  EXPECT_EQ(host->MethodLookups(),
            c.made ? std::vector<std::string>{"Constructor(width as integer, height as integer)"}
                   : std::vector<std::string>{});
  // Turning down a size or a version is not reported as a failure.
  EXPECT_EQ(CountStarting(Debug("Failed")), 0);
  if (pic) {
    simhost::PictureInfo info = host->Info(pic);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_TRUE(info.hasAlphaChannel);
    // The caller receives the only reference and has to release it.
    EXPECT_EQ(host->RefCount(pic), 1);
    host->Release(pic);
  }
  host.ExpectClean();
}

// 2011.03 and 2011.04 sit on either side of the version limit. The zero sizes run on 2025.01, so
// the version cannot be what refuses them.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriterNewPictureWithAlphaChannel,
    ::testing::Values(AlphaPictureCase{"OneByOne", 2011.04, 1, 1, true},
                      AlphaPictureCase{"Host2011_03", 2011.03, 1, 1, false},
                      AlphaPictureCase{"Host2011_03OfferingConstructor", 2011.03, 1, 1, false,
                                       true},
                      AlphaPictureCase{"Host2011OfferingConstructor", 2011.0, 1, 1, false, true},
                      AlphaPictureCase{"Host2011_04OfferingEvery", 2011.04, 2, 3, true, true},
                      AlphaPictureCase{"WidthZero", 2025.01, 0, 5, false},
                      AlphaPictureCase{"HeightZero", 2025.01, 5, 0, false},
                      AlphaPictureCase{"Wide", 2025.01, 40000, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriterNewPictureWithAlphaChannelFailures, NoInstance) {
  TestHost host(Config(2025.01, AppKind::Desktop));
  // Here the version and size are fine and the host itself gives no instance, which is logged as a
  // failure, unlike the refusals above.
  host->refusals().newInstance = true;
  EXPECT_EQ(quillmark::NewPictureWithAlphaChannel(2, 2), nullptr);
  EXPECT_TRUE(Logged(Debug("Failed to allocate picture.")));
  host.ExpectClean();
}

struct SizeCase {
  const char* name;
  int64_t width, height;
  bool alpha;
  // Holds the log text without its debug prefix.
  const char* refusal;  // nil: opens
};

class WriterSize : public ::testing::TestWithParam<SizeCase> {};

// 32767 is the limit of plain new pictures, not of those with an alpha channel.
TEST_P(WriterSize, LimitsOfTheSizePath) {
  const SizeCase& c = GetParam();
  TestHost host(Config(2025.01, AppKind::Desktop));
  {
    // The reader is not opened on a picture. Its size and alpha fields are all that the writer
    // needs to make a new one.
    PictureReader reader;
    reader.width = c.width;
    reader.height = c.height;
    reader.hasAlphaChannel = c.alpha;
    PictureWriter writer;
    EXPECT_EQ(writer.NewPictureWriter(reader), c.refusal == nullptr);
    EXPECT_TRUE(Logged(Debug("NewPictureWriter clone from reader")));
    if (c.refusal) {
      EXPECT_TRUE(Logged(Debug(c.refusal)));
      // Only the first broken limit is logged: "BothZero" reports "width < 1" and says nothing of
      // the height.
      EXPECT_EQ(CountStarting(Debug("width")) + CountStarting(Debug("height")), 1);
      EXPECT_EQ(writer.picture, nullptr);
    } else {
      ASSERT_NE(writer.picture, nullptr);
      EXPECT_EQ(writer.width, c.width);
      EXPECT_EQ(writer.height, c.height);
      EXPECT_TRUE(writer.writing);
      EXPECT_FALSE(writer.reading);
      // Creation and opening together must leave one reference, the writer's own.
      EXPECT_EQ(host->RefCount(writer.picture), 1) << "the creation reference is gone";
      EXPECT_EQ(host->Info(writer.picture).hasAlphaChannel, c.alpha);
      if (!c.alpha) EXPECT_TRUE(Logged(Debug("result 1")));
    }
  }
  host.ExpectClean();
}

// 32767 opens and 32768 is refused on the plain path, while the same 32768 opens with an alpha
// channel.
INSTANTIATE_TEST_SUITE_P(Sizes, WriterSize,
                         ::testing::Values(SizeCase{"Width32767", 32767, 1, false, nullptr},
                                           SizeCase{"Width32768", 32768, 1, false, "width > 32767"},
                                           SizeCase{"Height32768", 1, 32768, false,
                                                    "height > 32767"},
                                           SizeCase{"BothZero", 0, 0, false, "width < 1"},
                                           SizeCase{"HeightZero", 3, 0, false, "height < 1"},
                                           SizeCase{"AlphaWidth32768", 32768, 1, true, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriterSizeFailures, NoNewPicture) {
  TestHost host(Config(2025.01, AppKind::Desktop));
  host->refusals().newPicture = true;
  {
    PictureWriter writer;
    EXPECT_FALSE(writer.NewPictureWriter(4, 4));
    EXPECT_TRUE(Logged(Debug("MyREALNewPicture 4, 4, 32")));
    // Pointer formats null with %p, so the expected text does not depend on how the platform
    // prints it.
    EXPECT_TRUE(Logged(Debug("pic ") + Pointer(nullptr)));
    EXPECT_TRUE(Logged(Debug("result 0")));
    // Rendering a writer that failed to open is allowed and gives null.
    EXPECT_EQ(writer.RenderPictureWriter(), nullptr);
    EXPECT_TRUE(Logged(Debug("RenderPictureWriter done ") + Pointer(nullptr)));
  }
  host.ExpectClean();
}

// A new picture that cannot be opened is released at once.
TEST(WriterSizeFailures, UnopenablePictureIsReleased) {
  simhost::HostConfig config = Config(2025.01, AppKind::Desktop);
  config.desktopAlphaInfo = 0;
  TestHost host(config);
  {
    PictureWriter writer;
    EXPECT_FALSE(writer.NewPictureWriter(4, 4));
    EXPECT_TRUE(Logged(Debug("result 0")));
    // A new picture that does not open gets no second attempt through a clone.
    EXPECT_FALSE(Logged(Debug("Trying clone....")));
  }
  // The test has no handle to the failed picture, so this audit is what shows that it was
  // released.
  host.ExpectClean();
}

struct ResolutionCase {
  const char* name;
  AppKind app;
  // Empty means that the source picture has no such value.
  std::optional<int64_t> vertical, horizontal;
  int64_t expectedVertical, expectedHorizontal;
  bool alpha;
};

class WriterRender : public ::testing::TestWithParam<ResolutionCase> {};

// The result carries the source's resolution when both values are known, one reference, and
// no lock.
TEST_P(WriterRender, CarriesResolutionAndOneReference) {
  const ResolutionCase& c = GetParam();
  TestHost host(Config(2025.01, c.app));
  simhost::PictureSpec spec = Spec(3, 2);
  spec.verticalResolution = c.vertical;
  spec.horizontalResolution = c.horizontal;
  spec.hasAlphaChannel = c.alpha;
  simhost::Handle source = host->NewPicture(spec);
  simhost::Handle result = nullptr;
  {
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureEditor(source, true, false));
    PictureWriter writer;
    ASSERT_TRUE(writer.NewPictureWriter(reader));
    // A missing value reads as 0 and the other one is still kept: "NoVertical" gives 0 and 150
    // here.
    EXPECT_EQ(writer.verticalResolution, c.vertical.value_or(0));
    EXPECT_EQ(writer.horizontalResolution, c.horizontal.value_or(0));
    // Taken after opening, so that only the cache clears of the render and of clear() are counted:
    // one each.
    const int64_t cachesBefore = host->Info(writer.picture).clearCacheCount;
    result = writer.RenderPictureWriter();
    // The result is the writer's own picture, not a copy of it.
    ASSERT_EQ(result, writer.picture);
    EXPECT_EQ(host->Info(result).clearCacheCount, cachesBefore + 1);
    // Called by hand so that its effect can be measured. The result survives it because the caller
    // has a reference of its own by now.
    writer.clear();
    EXPECT_EQ(host->Info(result).clearCacheCount, cachesBefore + 2);
  }
  simhost::PictureInfo info = host->Info(result);
  EXPECT_EQ(host->RefCount(result), 1);
  EXPECT_EQ(info.lockCount, 0);
  // One known value is not carried alone: with only 150 or only 300 known, the result shows 72 by
  // 72.
  EXPECT_EQ(info.verticalResolution, c.expectedVertical);
  EXPECT_EQ(info.horizontalResolution, c.expectedHorizontal);
  EXPECT_EQ(info.hasAlphaChannel, c.alpha);
  host->Release(result);
  host->Release(source);
  host.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, WriterRender,
    ::testing::Values(
        ResolutionCase{"Desktop300x150", AppKind::Desktop, 300, 150, 300, 150, false},
        ResolutionCase{"Console300x150", AppKind::Console, 300, 150, 300, 150, false},
        ResolutionCase{"Alpha300x150", AppKind::Desktop, 300, 150, 300, 150, true},
        ResolutionCase{"NoVertical", AppKind::Desktop, std::nullopt, 150, 72, 72, false},
        ResolutionCase{"NoHorizontal", AppKind::Console, 300, std::nullopt, 72, 72, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without "REALLockObject" the writer's own reference goes with the result: the result still
// carries exactly one.
TEST(WriterRenderWithoutLockObject, HandsOverTheWritersReference) {
  simhost::HostConfig config = Config(2025.01, AppKind::Desktop);
  // Must be withheld before the plug-in starts, because an entry point that was found once stays
  // cached.
  config.withheld.insert("REALLockObject");
  TestHost host(config);
  simhost::Handle result = nullptr;
  {
    PictureWriter writer;
    ASSERT_TRUE(writer.NewPictureWriter(3, 3));
    EXPECT_EQ(host->RefCount(writer.picture), 1);
    // With no way to add a reference, the writer gives its own away. If clear() below still
    // released it, the result would be gone before the checks.
    result = writer.RenderPictureWriter();
    ASSERT_NE(result, nullptr);
    writer.clear();
    EXPECT_EQ(host->Info(result).lockCount, 0);
  }
  EXPECT_EQ(host->RefCount(result), 1);
  host->Release(result);
  host.ExpectClean();
}

}  // namespace
