// The editor's row cursor and closing, on desktop (bitmap) and console (GD) hosts.
#include "PictureTestSupport.h"

using namespace picturetest;
using quillmark::PictureEditor;
using simhost::AppKind;
using simhost::Storage;

namespace {

using picturetest::operator<<;

// Steps an editor's row cursor through a picture, past its last row, above its first and over
// missing rows, then checks what closing gives back. The first tests fill the fields by hand and
// need no host; the later ones open pictures on an emulated desktop host, where rows lie rowBytes
// apart from base, or on a console host, where rowTable holds each address. AddPixelRow logs a bad
// step and counts it in errorCount, and row falls back to base or becomes nil.
std::string TooBig(int y, int height) {
  return "y too big: " + std::to_string(y) + " of " + std::to_string(height) + " in GetRow";
}

TEST(PictureEditorFields, ConstructionIsEmptyAndLogs) {
  quillmark::SetLogSink(&Capture);
  // Has to be on before the editor exists, because the constructor's own log entry is checked at
  // the end.
  quillmark::DebuggingEnabled = true;
  {
    quillmark::PictureWriter editor;
    EXPECT_EQ(editor.rowBytes, 0);
    EXPECT_EQ(editor.width, 0);
    EXPECT_EQ(editor.height, 0);
    EXPECT_EQ(editor.pixelFormat, 0u);
    EXPECT_EQ(editor.row, nullptr);
    EXPECT_EQ(editor.base, nullptr);
    EXPECT_EQ(editor.picture, nullptr);
    EXPECT_EQ(editor.rowTable, nullptr);
    EXPECT_FALSE(editor.NeedPictureUnlock);
    EXPECT_FALSE(editor.reading || editor.writing || editor.hasAlphaChannel);
  }
  EXPECT_EQ(Entries().front(), Debug("PictureEditor"));
  quillmark::SetLogSink(nullptr);
}

// A bitmap editor without pixel memory: the cursor reports it and never makes up an address.
TEST(PictureEditorFields, NilBaseGivesNilRows) {
  quillmark::SetLogSink(&Capture);
  quillmark::DebuggingEnabled = true;
  PictureEditor editor;
  editor.pixelFormat = 1;
  editor.height = 3;
  editor.width = 2;
  editor.rowBytes = 16;
  // Every step reports the nil base. The step that brings y to the height of 3 logs the range
  // warning as well, so one report does not suppress the other.
  for (int i = 0; i < 4; ++i) {
    editor.AddPixelRow();
    EXPECT_EQ(editor.row, nullptr) << "after " << i + 1 << " calls";
  }
  EXPECT_EQ(Count(Debug("Warning: Pixelbase is nil!")), 4);
  EXPECT_EQ(Count(TooBig(3, 3)), 1);
  quillmark::SetLogSink(nullptr);
}

// A row above the first (no opening makes one) is reported and stands on base; the wrapped
// end of the count is reported the same way.
TEST(PictureEditorFields, RowAboveTheFirstStaysOnBase) {
  quillmark::SetLogSink(&Capture);
  quillmark::DebuggingEnabled = true;
  // Two rows of 8 bytes, so row 1 is expected at pixels + 8.
  uint8_t pixels[2 * 8] = {};
  PictureEditor editor;
  editor.pixelFormat = 1;
  editor.height = 2;
  editor.width = 2;
  editor.rowBytes = 8;
  editor.base = pixels;
  Entries().clear();
  // The step counts first and checks afterwards: -3 becomes -2, and the entry names -2.
  editor.y = -3;
  editor.AddPixelRow();
  EXPECT_EQ(editor.y, -2);
  EXPECT_EQ(editor.row, pixels);
  EXPECT_EQ(Entries(), std::vector<std::string>{Debug("y is too small -2")});
  // The step from the largest value wraps to the smallest, so it is reported as too small, not as
  // too big, and row stays on base.
  editor.y = INT64_MAX;
  editor.AddPixelRow();
  EXPECT_EQ(editor.y, INT64_MIN);
  EXPECT_EQ(editor.row, pixels);
  EXPECT_EQ(editor.errorCount, 2);
  // From -1 the step lands on row 0, which is valid: row equals base as in the faulty cases, but
  // errorCount stays at 2.
  editor.y = -1;
  editor.AddPixelRow();
  EXPECT_EQ(editor.row, pixels) << "row 0";
  editor.AddPixelRow();
  EXPECT_EQ(editor.row, pixels + 8);
  EXPECT_EQ(editor.errorCount, 2);
  quillmark::SetLogSink(nullptr);
}

class PictureEditorCursor : public ::testing::TestWithParam<HostKindCase> {};

// Rows 1, 2 and then back to base, with one warning after the last row.
TEST_P(PictureEditorCursor, WalksRowsAndFallsBackToBase) {
  TestHost host(Config(2025.01, GetParam().app));
  simhost::PictureSpec spec = Spec(5, 3);
  spec.alphaInfo = 1;
  // Padding makes rowBytes larger than the pixels of a row need, so a cursor that stepped by the
  // width alone would miss the host's row addresses.
  spec.rowPadding = 12;
  // The storage has to suit the application, because the desktop path opens bitmaps and the
  // console path GD images.
  spec.storage = GetParam().app == AppKind::Desktop ? Storage::Bitmap : Storage::Gd;
  simhost::Handle pic = host->NewPicture(spec);
  {
    quillmark::PictureReader editor;
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    EXPECT_EQ(editor.x, 0);
    EXPECT_EQ(editor.y, 0);
    EXPECT_EQ(editor.row, editor.base);
    EXPECT_EQ(editor.base, host->RowAddress(pic, 0));
    Entries().clear();
    for (int64_t y = 1; y < 3; ++y) {
      // Moves x off zero so that the step's reset of it can be seen.
      editor.x = 4;
      editor.AddPixelRow();
      EXPECT_EQ(editor.y, y);
      EXPECT_EQ(editor.x, 0);
      EXPECT_EQ(editor.row, host->RowAddress(pic, y));
      // Only bitmap rows are sure to lie at a fixed distance; GD rows are compared with the host's
      // addresses alone.
      if (GetParam().app == AppKind::Desktop) {
        EXPECT_EQ(editor.row, editor.base + y * editor.rowBytes);
      }
    }
    EXPECT_EQ(CountStarting("y too big"), 0);
    // The third step brings y to 3, the height. The count keeps that value while row returns to
    // base, so code that goes on using row still points into the picture.
    editor.AddPixelRow();
    EXPECT_EQ(editor.row, editor.base);
    EXPECT_EQ(editor.y, 3);
    EXPECT_EQ(Count(TooBig(3, 3)), 1);
    EXPECT_EQ(int(Entries().size()), 1) << "the warning is the only entry";
    EXPECT_EQ(editor.errorCount, 1);
  }
  host->Release(pic);
  host.ExpectClean();
}

// A loop that takes the rows itself ends where the cursor's steps would, with the same warnings
// and rows, a missing GD row included; a cursor that has moved is not offered the rows.
TEST_P(PictureEditorCursor, WalkedRowsEndLikeStepsPerRow) {
  const bool desktop = GetParam().app == AppKind::Desktop;
  TestHost host(Config(2025.01, GetParam().app));
  simhost::PictureSpec spec = Spec(3, 4);
  spec.rowPadding = 4;
  spec.storage = desktop ? Storage::Bitmap : Storage::Gd;
  simhost::Handle pic = host->NewPicture(spec);
  // Only a row table can lack a single row; bitmap rows are computed from base.
  if (!desktop) host->SetNilRow(pic, 2);
  // Four rows cover the whole height, so the last step leaves the picture and logs a range
  // warning. Three rows end on the last row, y = 3 of 4, without one.
  for (int64_t rows : {int64_t{4}, int64_t{3}}) {
    quillmark::PictureReader stepped, walked;
    ASSERT_TRUE(stepped.GetPictureEditor(pic, true, false));
    ASSERT_TRUE(walked.GetPictureEditor(pic, true, false));
    Entries().clear();
    std::vector<uint8_t*> steppedRows;
    for (int64_t y = 0; y < rows; ++y) {
      steppedRows.push_back(stepped.row);
      stepped.AddPixelRow();
    }
    // Copied, because the shared list is emptied before the second editor runs.
    const std::vector<std::string> steppedLog = Entries();
    Entries().clear();
    PictureEditor::RowWalk walk;
    ASSERT_TRUE(walked.WalkRows(walk));
    for (int64_t y = 0; y < rows; ++y) {
      EXPECT_EQ(walk.Row(y), steppedRows[size_t(y)]) << "row " << y;
      // A stepping cursor reports a nil row on arriving at it. A loop that takes rows from the
      // walk has to call MissingRow itself, at the same point, to get the same log and count.
      if (walk.Row(y) == nullptr) walked.MissingRow();
    }
    // Moves the cursor by all the rows at once and logs the warning for leaving the picture, if
    // there is one. It comes after the loop so that the entries keep the order of single steps.
    walked.PassRows(rows);
    EXPECT_EQ(Entries(), steppedLog) << rows << " rows";
    EXPECT_EQ(walked.y, stepped.y);
    EXPECT_EQ(walked.x, stepped.x);
    EXPECT_EQ(walked.row, stepped.row);
    EXPECT_EQ(walked.errorCount, stepped.errorCount);
    EXPECT_FALSE(walked.WalkRows(walk)) << "the cursor has moved";
  }
  host->Release(pic);
  host.ExpectClean();
}

// Nine warnings per opening; the count goes on, a new opening starts again.
TEST_P(PictureEditorCursor, CapsWarningsAtNinePerOpening) {
  TestHost host(Config(2025.01, GetParam().app));
  simhost::Handle pic = host->NewPicture(Spec(2, 2));
  {
    quillmark::PictureReader editor;
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    Entries().clear();
    for (int i = 0; i < 20; ++i) editor.AddPixelRow();
    // The first of the 20 steps reaches row 1, which exists; the other 19 give y = 2 to 20, all
    // out of range. The nine logged ones are y = 2 to 10, so 11 is the first to stay silent.
    EXPECT_EQ(editor.errorCount, 19);
    EXPECT_EQ(CountStarting("y too big: "), 9);
    EXPECT_EQ(Count(TooBig(2, 2)), 1);
    EXPECT_EQ(Count(TooBig(10, 2)), 1);
    EXPECT_EQ(Count(TooBig(11, 2)), 0);
    EXPECT_EQ(editor.row, editor.base);

    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    EXPECT_EQ(editor.errorCount, 0);
    Entries().clear();
    // Two steps bring y to 2 again. The warning appears although the earlier opening had used up
    // its nine.
    for (int i = 0; i < 2; ++i) editor.AddPixelRow();
    EXPECT_EQ(Count(TooBig(2, 2)), 1);
  }
  host->Release(pic);
  host.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Hosts, PictureEditorCursor,
                         ::testing::Values(HostKindCase{"Desktop", AppKind::Desktop},
                                           HostKindCase{"Console", AppKind::Console}),
                         [](const auto& info) { return std::string(info.param.name); });

// GD rows come from the row table, wherever they lie; a missing row is nil and reported.
TEST(PictureEditorGdRows, TakesEachRowFromTheTable) {
  TestHost host(Config(2025.01, AppKind::Console));
  simhost::Handle pic = host->NewPicture(Spec(3, 4));
  host->SetNilRow(pic, 2);
  {
    quillmark::PictureReader editor;
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    Entries().clear();
    editor.AddPixelRow();
    EXPECT_EQ(editor.row, host->RowAddress(pic, 1));
    EXPECT_EQ(editor.row, editor.rowTable[1]);
    editor.AddPixelRow();
    EXPECT_EQ(editor.row, nullptr);
    EXPECT_EQ(Count(Debug("r is nil! ") + Pointer(nullptr)), 1);
    // Row 3 is found although row 2 was nil, because its address is read from the table and not
    // derived from the row before.
    editor.AddPixelRow();
    EXPECT_EQ(editor.row, host->RowAddress(pic, 3));
    EXPECT_EQ(editor.errorCount, 1);
  }
  host->Release(pic);
  host.ExpectClean();
}

// clearCaches is how often the host should see the picture's cache cleared: once when writing is
// set, with or without reading, and otherwise not at all.
struct ClearCase {
  const char* name;
  AppKind app;
  bool reading, writing;
  int64_t clearCaches;
};

class PictureEditorClear : public ::testing::TestWithParam<ClearCase> {};

// The lock and the reference go once; the cache is cleared only for a written picture.
TEST_P(PictureEditorClear, ReleasesLockAndReferenceOnce) {
  const ClearCase& c = GetParam();
  TestHost host(Config(2025.01, c.app));
  simhost::Handle pic = host->NewPicture(Spec(2, 2));
  {
    PictureEditor editor;
    ASSERT_TRUE(editor.GetPictureEditor(pic, c.reading, c.writing));
    EXPECT_EQ(host->Info(pic).lockCount, 1);
    // One reference is the test's, the other the editor's.
    EXPECT_EQ(host->RefCount(pic), 2);
    EXPECT_TRUE(editor.NeedPictureUnlock);
    // Drops the entries of the opening, so that the first and last ones checked below are those of
    // clear itself.
    Entries().clear();
    editor.clear();
    EXPECT_EQ(host->Info(pic).lockCount, 0);
    EXPECT_EQ(host->RefCount(pic), 1);
    EXPECT_EQ(host->Info(pic).clearCacheCount, c.clearCaches);
    EXPECT_EQ(editor.picture, nullptr);
    EXPECT_FALSE(editor.NeedPictureUnlock);
    EXPECT_EQ(Count(Debug("REALPictureClearCache ") + Pointer(pic)), int(c.clearCaches));
    EXPECT_EQ(Entries().front(), Debug("clear"));
    EXPECT_EQ(Entries().back(), Debug("ClosePictureReader done"));
    // The first call reset picture and NeedPictureUnlock, so this one finds nothing to release. A
    // second release here would take the test's own reference.
    editor.clear();
    EXPECT_EQ(host->RefCount(pic), 1);
    EXPECT_EQ(host->Info(pic).clearCacheCount, c.clearCaches);
    EXPECT_EQ(editor.reading, c.reading) << "clear keeps the flags";
    EXPECT_EQ(editor.writing, c.writing);
  }
  EXPECT_EQ(host->RefCount(pic), 1) << "the destructor's clear finds nothing to release";
  host->Release(pic);
  host.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PictureEditorClear,
    ::testing::Values(ClearCase{"DesktopRead", AppKind::Desktop, true, false, 0},
                      ClearCase{"DesktopReadWrite", AppKind::Desktop, true, true, 1},
                      ClearCase{"DesktopWrite", AppKind::Desktop, false, true, 1},
                      ClearCase{"ConsoleRead", AppKind::Console, true, false, 0},
                      ClearCase{"ConsoleReadWrite", AppKind::Console, true, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The destructor closes an open editor.
TEST(PictureEditorClear, DestructorCloses) {
  TestHost host(Config(2025.01, AppKind::Console));
  simhost::Handle pic = host->NewPicture(Spec(2, 2));
  {
    PictureEditor editor;
    // Opened for writing too, so that the destructor's work shows in the cache count as well as in
    // the lock and the reference.
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, true));
  }
  EXPECT_EQ(host->Info(pic).lockCount, 0);
  EXPECT_EQ(host->Info(pic).clearCacheCount, 1);
  EXPECT_EQ(host->RefCount(pic), 1);
  host->Release(pic);
  host.ExpectClean();
}

}  // namespace
