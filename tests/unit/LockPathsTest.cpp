// The two lock paths: bitmap contexts of desktop pictures and true-colour GD images.
#include "PictureTestSupport.h"
#include "picture/BitmapContextQueries.h"

using namespace picturetest;
using quillmark::PictureEditor;
using simhost::AppKind;
using simhost::Storage;

namespace {

using picturetest::operator<<;

// The name is the log line expected for the code. The byte-order bits are combined with the code
// in the context's bitmap info.
struct AlphaCase {
  uint32_t alphaInfo;
  const char* name;
  uint32_t byteOrderBits;
};

class LockBitmapContext : public ::testing::TestWithParam<AlphaCase> {};

// Every usable alpha-info code opens with that layout, padded rows included; the byte-order
// bits never change it.
TEST_P(LockBitmapContext, OpensWithTheAlphaInfoAsLayout) {
  const AlphaCase& c = GetParam();
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::PictureSpec spec = Spec(3, 4);
  spec.alphaInfo = c.alphaInfo;
  // Makes a row 3 * 4 + 20 = 32 bytes long, so an editor that worked out rowBytes from the width
  // alone would give 12 and fail.
  spec.rowPadding = 20;
  spec.byteOrderBits = c.byteOrderBits;
  spec.verticalResolution = 300;
  spec.horizontalResolution = 150;
  simhost::Handle pic = host->NewPicture(spec);
  {
    // The inner scope ends the editor, and with it the lock it holds, before the picture is
    // released and the host is checked.
    PictureEditor editor;
    ASSERT_TRUE(editor.GetPictureEditorCGBitmapContext(pic));
    EXPECT_EQ(editor.pixelFormat, c.alphaInfo);
    EXPECT_EQ(editor.alphaInfo, int64_t(c.alphaInfo));
    EXPECT_EQ(editor.base, host->RowAddress(pic, 0));
    EXPECT_EQ(editor.row, editor.base);
    EXPECT_EQ(editor.rowBytes, 3 * 4 + 20);
    EXPECT_EQ(editor.rowBytes, host->Info(pic).rowBytes);
    EXPECT_EQ(editor.width, 3);
    EXPECT_EQ(editor.height, 4);
    EXPECT_EQ(editor.bytesPerPixel, 4);
    EXPECT_EQ(editor.picture, pic);
    EXPECT_TRUE(editor.NeedPictureUnlock);
    EXPECT_EQ(editor.verticalResolution, 300);
    EXPECT_EQ(editor.horizontalResolution, 150);
    EXPECT_TRUE(quillmark::IsDesktop.load());
    EXPECT_TRUE(Logged(Debug(c.name)));
    EXPECT_TRUE(Logged(Debug("lMacAlphaInfo ") + std::to_string(c.alphaInfo)));
    // The whole word is logged here, while the line before carries the code alone: code 2 with
    // 0x2000 gives "BitmapInfo 8194" next to "lMacAlphaInfo 2".
    EXPECT_TRUE(Logged(Debug("BitmapInfo ") + std::to_string(c.alphaInfo | c.byteOrderBits)));
    EXPECT_TRUE(Logged(Debug("BytesPerRow 32")));
    EXPECT_EQ(host->Info(pic).lockCount, 1);
  }
  host->Release(pic);
  host.ExpectClean();
}

// Covers codes 1 to 6. Code 2 appears with and without byte-order bits, so the same layout is
// expected from two different bitmap info words.
INSTANTIATE_TEST_SUITE_P(Codes, LockBitmapContext,
                         ::testing::Values(AlphaCase{1, "kCGImageAlphaPremultipliedLast", 0},
                                           AlphaCase{2, "kCGImageAlphaPremultipliedFirst", 0},
                                           AlphaCase{2, "kCGImageAlphaPremultipliedFirst", 0x2000},
                                           AlphaCase{3, "kCGImageAlphaLast", 0},
                                           AlphaCase{4, "kCGImageAlphaFirst", 0x4000},
                                           AlphaCase{5, "kCGImageAlphaNoneSkipLast", 0},
                                           AlphaCase{6, "kCGImageAlphaNoneSkipFirst", 0x1000}),
                         [](const auto& info) {
                           // The order bits are part of the name because test names must be unique
                           // within a suite: code 2 gives Code2Order0 and Code2Order8192.
                           return "Code" + std::to_string(info.param.alphaInfo) + "Order" +
                                  std::to_string(info.param.byteOrderBits);
                         });

// A context the editor must turn down, given by its alpha code and pixel depth.
struct RefusedCase {
  const char* name;
  uint32_t alphaInfo;
  uint32_t bitsPerPixel;
  const char* line;  // logged on refusal, or nil
};

class LockBitmapContextRefused : public ::testing::TestWithParam<RefusedCase> {};

// Contexts without a usable 32-bit layout stay closed with their description unlocked; the
// host kind is known all the same.
TEST_P(LockBitmapContextRefused, LeavesTheEditorClosed) {
  const RefusedCase& c = GetParam();
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::PictureSpec spec = Spec(4, 2);
  spec.storage = Storage::Bitmap;
  spec.alphaInfo = c.alphaInfo;
  spec.bitsPerPixel = c.bitsPerPixel;
  simhost::Handle pic = host->NewPicture(spec);
  {
    PictureEditor editor;
    EXPECT_FALSE(editor.GetPictureEditorCGBitmapContext(pic));
    // Checked while the editor is still alive, so the failed call itself must have undone its lock
    // and taken no lasting reference, rather than leaving that to the destructor.
    EXPECT_EQ(host->Info(pic).lockCount, 0);
    EXPECT_EQ(host->RefCount(pic), 1);
    EXPECT_FALSE(editor.NeedPictureUnlock);
    EXPECT_EQ(editor.picture, nullptr);
    EXPECT_TRUE(quillmark::IsDesktop.load());
    if (c.line) EXPECT_TRUE(Logged(Debug(c.line)));
    // Opened for writing nothing else is tried.
    EXPECT_FALSE(editor.GetPictureEditor(pic, true, true));
    EXPECT_EQ(host->Info(pic).lockCount, 0);
    EXPECT_FALSE(Logged(Debug("Trying clone....")));
  }
  host->Release(pic);
  host.ExpectClean();
}

// Codes 0 and 7 lie just outside the usable range of 1 to 6. The 24-bit case uses the usable code
// 5, so only its depth can be the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(Contexts, LockBitmapContextRefused,
                         ::testing::Values(RefusedCase{"AlphaNone", 0, 32, nullptr},
                                           RefusedCase{"AlphaOnly", 7, 32, nullptr},
                                           RefusedCase{"Bits24", 5, 24, "BitsPerPixel is not 32."}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same editor is used twice: a refused description must leave it fit for a later open.
// Resolutions the picture does not have read as 0 and do not stop it from opening.
TEST(LockBitmapContextFailures, RefusedDescriptionAndMissingResolutions) {
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::PictureSpec spec = Spec(2, 2);
  spec.verticalResolution.reset();
  spec.horizontalResolution.reset();
  simhost::Handle pic = host->NewPicture(spec);
  {
    PictureEditor editor;
    host->RefuseLock(pic);
    EXPECT_FALSE(editor.GetPictureEditorCGBitmapContext(pic));
    EXPECT_TRUE(Logged(Debug("REALLockPictureDescription with pictureCGBitmapContext failed.")));
    host->RefuseLock(pic, false);
    ASSERT_TRUE(editor.GetPictureEditorCGBitmapContext(pic));
    EXPECT_EQ(editor.verticalResolution, 0);
    EXPECT_EQ(editor.horizontalResolution, 0);
  }
  host->Release(pic);
  host.ExpectClean();
}

// Query functions that record being called; one of the needed ones is missing.
int gQueryCalls = 0;
// The comma operator counts the call first and then yields the value after it.
void* Data(CGContextRef) {
  return ++gQueryCalls, nullptr;
}
// Fills every slot of the table that returns a size_t.
size_t Size(CGContextRef) {
  return ++gQueryCalls, 4;
}
// Answers 2, a usable alpha code, so neither info slot gives a reason of its own to refuse.
uint32_t Info(CGContextRef) {
  return ++gQueryCalls, 2;
}

// The functions are set by position, with nullptr in the slot of the query named by the case.
struct MissingCase {
  const char* name;
  quillmark::BitmapContextFunctions functions;
};

class LockWithoutCoreGraphics : public ::testing::TestWithParam<MissingCase> {};

// A host that hands over a context while a query is absent: the picture does not open and no
// query is called.
TEST_P(LockWithoutCoreGraphics, DoesNotOpen) {
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::Handle pic = host->NewPicture(Spec(2, 2));
  // The table belongs to the test parameter, which outlives the editor below. Passing nullptr
  // after the scope ends the override, so later tests do not run with it.
  quillmark::OverrideBitmapContextFunctions(&GetParam().functions);
  {
    PictureEditor editor;
    EXPECT_FALSE(editor.GetPictureEditorCGBitmapContext(pic));
    // Zero calls means that the table is checked for completeness before its first function is
    // used, not one query at a time.
    EXPECT_EQ(gQueryCalls, 0);
    EXPECT_EQ(host->Info(pic).lockCount, 0);
    EXPECT_EQ(editor.picture, nullptr);
  }
  quillmark::OverrideBitmapContextFunctions(nullptr);
  host->Release(pic);
  host.ExpectClean();
}

// Each case clears one slot: data, width, height, bytes per row, bits per pixel or alpha info. The
// fifth and the last slot stay filled in all of them.
INSTANTIATE_TEST_SUITE_P(
    Queries, LockWithoutCoreGraphics,
    ::testing::Values(
        MissingCase{"NoData", {nullptr, Size, Size, Size, Size, Size, Info, Info}},
        MissingCase{"NoWidth", {Data, nullptr, Size, Size, Size, Size, Info, Info}},
        MissingCase{"NoHeight", {Data, Size, nullptr, Size, Size, Size, Info, Info}},
        MissingCase{"NoBytesPerRow", {Data, Size, Size, nullptr, Size, Size, Info, Info}},
        MissingCase{"NoBitsPerPixel", {Data, Size, Size, Size, Size, nullptr, Info, Info}},
        MissingCase{"NoAlphaInfo", {Data, Size, Size, Size, Size, Size, nullptr, Info}}),
    [](const auto& info) { return std::string(info.param.name); });

// Contexts whose rows or whole block do not fit their numbers: not opened.
struct GeometryCase {
  const char* name;
  size_t width, height, bytesPerRow;
};

// The queries are plain function pointers that receive only the context, so the numbers of the
// current case reach them through this global.
GeometryCase gGeometry;
size_t GeometryWidth(CGContextRef) {
  return gGeometry.width;
}
size_t GeometryHeight(CGContextRef) {
  return gGeometry.height;
}
size_t GeometryBytesPerRow(CGContextRef) {
  return gGeometry.bytesPerRow;
}
size_t Bits32(CGContextRef) {
  return 32;
}
// Gives a real address, so the refusal cannot be blamed on missing pixel data. The 64 bytes would
// hold 4 x 4 pixels of 4 bytes.
void* SomeData(CGContextRef) {
  static uint8_t data[64];
  return data;
}

class LockBitmapContextGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(LockBitmapContextGeometry, IsRefused) {
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::Handle pic = host->NewPicture(Spec(4, 4));
  gGeometry = GetParam();
  // Depth 32, alpha code 2 and non-null data are all acceptable, which leaves the geometry as the
  // only reason to refuse. The table is a local that lives until the override has been taken back.
  const quillmark::BitmapContextFunctions functions{
      SomeData, GeometryWidth, GeometryHeight, GeometryBytesPerRow, Size, Bits32, Info, Info};
  quillmark::OverrideBitmapContextFunctions(&functions);
  {
    PictureEditor editor;
    EXPECT_FALSE(editor.GetPictureEditorCGBitmapContext(pic));
    EXPECT_EQ(host->Info(pic).lockCount, 0);
    EXPECT_EQ(editor.picture, nullptr);
  }
  quillmark::OverrideBitmapContextFunctions(nullptr);
  host->Release(pic);
  host.ExpectClean();
}

// Four pixels need 16 bytes, so 12 per row is too short. With a 64-bit size_t the second case has
// 2^60 rows of 16 bytes and the third a width of 2^62 at 4 bytes per pixel. Both products are 2^64
// and wrap to 0, so a plain unsigned comparison would let them through.
INSTANTIATE_TEST_SUITE_P(Contexts, LockBitmapContextGeometry,
                         ::testing::Values(GeometryCase{"RowsShorterThanPixels", 4, 4, 12},
                                           // Each number fits, rows times bytes per row does not.
                                           GeometryCase{"BlockBeyondSignedCount", 4,
                                                        SIZE_MAX / 16 + 1, 16},
                                           GeometryCase{"WidthBeyondSignedCount", SIZE_MAX / 4 + 1,
                                                        1, SIZE_MAX / 4 + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

class LockGdImage : public ::testing::TestWithParam<HostKindCase> {};

// A 10 x 5 true-colour image: layout 8, rows from its table, rows of 40 bytes.
TEST_P(LockGdImage, OpensTrueColourImage) {
  TestHost host(Config(2025.01, GetParam().app));
  simhost::PictureSpec spec = Spec(10, 5);
  spec.verticalResolution = 300;
  spec.horizontalResolution = 150;
  simhost::Handle pic = host->NewPicture(spec);
  {
    PictureEditor editor;
    ASSERT_TRUE(editor.GetPictureEditorGDImagePtr(pic));
    EXPECT_EQ(editor.pixelFormat, quillmark::kGdPixelFormat);
    // A GD image has no bitmap context to ask, yet the editor still reports an alpha code: 6 for
    // this layout.
    EXPECT_EQ(editor.alphaInfo, 6);
    EXPECT_EQ(editor.rowBytes, 40);
    EXPECT_EQ(editor.width, 10);
    EXPECT_EQ(editor.height, 5);
    EXPECT_EQ(editor.base, host->RowAddress(pic, 0));
    EXPECT_EQ(editor.row, editor.base);
    // GD keeps a pointer for each row, so each entry is compared with the host's own address for
    // that row instead of being derived from base and rowBytes.
    for (int64_t y = 0; y < 5; ++y) EXPECT_EQ(editor.rowTable[y], host->RowAddress(pic, y));
    EXPECT_EQ(editor.verticalResolution, 300);
    EXPECT_EQ(editor.horizontalResolution, 150);
    EXPECT_TRUE(quillmark::IsConsole.load());
    EXPECT_TRUE(Logged(Debug("sx 10")));
    EXPECT_TRUE(Logged(Debug("trueColor 1")));
    EXPECT_TRUE(Logged(Debug("base ") + Pointer(editor.base)));
    EXPECT_EQ(host->Info(pic).lockCount, 1);
  }
  // The editor was never cleared by hand, so its destructor must have given the lock back.
  EXPECT_EQ(host->Info(pic).lockCount, 0);
  host->Release(pic);
  host.ExpectClean();
}

// A palette image does not open, its description unlocked; nor is it copied on a console host.
TEST_P(LockGdImage, RefusesPaletteImage) {
  TestHost host(Config(2025.01, GetParam().app));
  simhost::PictureSpec spec = Spec(10, 5);
  spec.storage = Storage::GdPalette;
  simhost::Handle pic = host->NewPicture(spec);
  {
    PictureEditor editor;
    EXPECT_FALSE(editor.GetPictureEditorGDImagePtr(pic));
    EXPECT_EQ(host->Info(pic).lockCount, 0);
    EXPECT_EQ(editor.picture, nullptr);
    // The general entry point must fail too. The missing "Trying clone...." line shows that it
    // gave up without attempting a copy.
    EXPECT_FALSE(editor.GetPictureEditor(pic, true, false));
    EXPECT_EQ(host->Info(pic).lockCount, 0);
    EXPECT_FALSE(Logged(Debug("Trying clone....")));
    EXPECT_TRUE(Logged(Debug("GetPictureEditor failed")));
  }
  host->Release(pic);
  host.ExpectClean();
}

// Both kinds of host hand over GD images, and the test above expects IsConsole to be set for the
// web host as well.
INSTANTIATE_TEST_SUITE_P(Hosts, LockGdImage,
                         ::testing::Values(HostKindCase{"Console", AppKind::Console},
                                           HostKindCase{"Web", AppKind::Web}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without "REALLockObject" the editor opens without a reference of its own and closing drops
// none: the caller's reference survives.
TEST(LockWithoutReferences, ClosingDropsNoForeignReference) {
  simhost::HostConfig config = Config(2025.01, AppKind::Desktop);
  // Has to be in the configuration before the host is built from it.
  config.withheld.insert("REALLockObject");
  TestHost host(config);
  simhost::Handle pic = host->NewPicture(Spec(2, 2));
  {
    PictureEditor editor;
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    // The count stays at 1 while the editor is open: that one reference is the caller's. If
    // closing dropped a reference the editor never took, the count would reach 0 and the picture
    // would be gone under its owner.
    EXPECT_EQ(host->RefCount(pic), 1);
    // Closes by hand, so the count can be checked while the editor still exists. Its destructor
    // then runs on an already closed editor and must not drop anything either, since the caller's
    // reference is released below.
    editor.clear();
    EXPECT_EQ(host->RefCount(pic), 1);
    EXPECT_EQ(host->Info(pic).lockCount, 0);
  }
  host->Release(pic);
  host.ExpectClean();
}

}  // namespace
