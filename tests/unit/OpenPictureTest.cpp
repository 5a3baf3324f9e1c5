// Opening a picture: the application check, picture kinds, best representations, lock order.
#include "PictureTestSupport.h"

using namespace picturetest;
using quillmark::PictureEditor;
using simhost::AppKind;
using simhost::Storage;

namespace {

using picturetest::operator<<;

// Opens emulated pictures through GetPictureEditor and judges the result from three sides: the
// editor's fields, the log entries, and the host's record of lookups, locks and references. Host
// version, application kind and withheld services, together with the picture's kind and storage,
// steer each opening down one path. Where a picture gets opened, the editor lives in an inner
// block, so its destructor gives the picture back before the test drops its own reference and
// ExpectClean runs.
constexpr char kBestRepresentation[] =
    "BestRepresentation(width As Integer, height As Integer, scale As Double) As Picture";

// Compares whole declaration strings, so a method counts as looked up only if parameter names,
// types and spacing all agree.
bool LookedUp(simhost::SimHost& host, const std::string& declaration) {
  auto lookups = host.MethodLookups();
  return std::find(lookups.begin(), lookups.end(), declaration) != lookups.end();
}

// The two flags are the expected state of IsDesktop and IsConsole after an opening. A web
// application is expected to set the console flag.
struct AppCase {
  const char* name;
  AppKind app;
  bool desktop, console;
};

class OpenApplicationCheck : public ::testing::TestWithParam<AppCase> {};

// The check asks for the three classes once per process and sets the matching flag.
TEST_P(OpenApplicationCheck, RunsOncePerProcess) {
  const AppCase& c = GetParam();
  // Withheld, the lookup is repeated on every use: each one shows in the count.
  simhost::HostConfig config = Config(2025.01, c.app);
  config.withheld.insert("pluginObjectType");
  TestHost host(config);
  simhost::Handle pic = host->NewPicture(Spec(2, 2));
  // The flag belongs to the process, not to an editor, yet it has to read false at the start of
  // every parameter run; otherwise the count of 3 below would not come about.
  EXPECT_FALSE(quillmark::CheckedApplication.load());
  {
    PictureEditor editor;
    editor.GetPictureEditor(pic, true, false);
    EXPECT_TRUE(quillmark::CheckedApplication.load());
    // One failed lookup for each of the three classes. The second opening leaves the count at 3,
    // which shows that the check did not run again; a repeated check would bring it to 6.
    EXPECT_EQ(host->LookupCount("pluginObjectType"), 3);
    editor.GetPictureEditor(pic, true, false);
    EXPECT_EQ(host->LookupCount("pluginObjectType"), 3);
    // A missing entry point counts as missing classes: the flags come from the lock paths.
    EXPECT_TRUE(editor.picture != nullptr);
  }
  host->Release(pic);
  host.ExpectClean();
}

// With the classes answered, the flag says which path to take.
TEST_P(OpenApplicationCheck, SetsTheFlagOfTheApplication) {
  const AppCase& c = GetParam();
  TestHost host(Config(2025.01, c.app));
  simhost::Handle pic = host->NewPicture(Spec(2, 2));
  {
    PictureEditor editor;
    EXPECT_TRUE(editor.GetPictureEditor(pic, true, false));
    // Once found, the entry point is remembered, so a single lookup serves all the class
    // questions, against 3 when it is withheld.
    EXPECT_EQ(host->LookupCount("pluginObjectType"), 1);
    if (c.desktop) {
      EXPECT_TRUE(quillmark::IsDesktop.load());
      EXPECT_FALSE(quillmark::IsConsole.load());
      // The flag has to keep the opening away from the other path altogether. Success alone would
      // not show this, because a failed first attempt followed by the right path also succeeds.
      EXPECT_FALSE(Logged(Debug("GetPictureEditorGDImagePtr")));
    }
    if (c.console) {
      EXPECT_TRUE(quillmark::IsConsole.load());
      EXPECT_FALSE(quillmark::IsDesktop.load());
      EXPECT_FALSE(Logged(Debug("GetPictureEditorCGBitmapContext")));
    }
  }
  host->Release(pic);
  host.ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(Applications, OpenApplicationCheck,
                         ::testing::Values(AppCase{"Desktop", AppKind::Desktop, true, false},
                                           AppCase{"Console", AppKind::Console, false, true},
                                           AppCase{"Web", AppKind::Web, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither class known: both paths are tried, the bitmap one first, and the first that succeeds
// decides for the process.
TEST(OpenApplicationCheckNone, TriesBothPathsUntilOneSucceeds) {
  TestHost host(Config(2025.01, AppKind::None));
  simhost::PictureSpec spec = Spec(2, 2);
  // GD storage makes the bitmap path fail, so the opening must go on to the GD path and set the
  // console flag from that success.
  spec.storage = Storage::Gd;
  simhost::Handle pic = host->NewPicture(spec);
  {
    PictureEditor editor;
    EXPECT_TRUE(editor.GetPictureEditor(pic, true, false));
    int cg = IndexOf(Debug("GetPictureEditorCGBitmapContext"));
    int gd = IndexOf(Debug("GetPictureEditorGDImagePtr"));
    // Makes sure the bitmap path was tried at all before the next line compares the order of the
    // two entries.
    EXPECT_GE(cg, 0);
    EXPECT_GT(gd, cg);
    EXPECT_TRUE(quillmark::IsConsole.load());
    EXPECT_FALSE(quillmark::IsDesktop.load());
    Entries().clear();
    EXPECT_TRUE(editor.GetPictureEditor(pic, true, false));
    // The flag set by the first opening now decides: the second one goes straight to the GD path.
    EXPECT_FALSE(Logged(Debug("GetPictureEditorCGBitmapContext")));
  }
  host->Release(pic);
  host.ExpectClean();
}

// Itself means the given picture is opened, Best that the picture from BestRepresentation is
// opened in its place, Refused that GetPictureEditor returns false and holds nothing.
enum class Outcome { Itself, Best, Refused };

// Both version and kind matter: the same kind can open differently on two host versions. A nil
// line means that no particular entry is demanded, not that none is logged.
struct KindCase {
  const char* name;
  double version;
  int64_t kind;
  bool reading, writing;
  Outcome outcome;
  const char* line;  // logged, or nil
};

class OpenPictureKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(OpenPictureKind, OpensByKind) {
  const KindCase& c = GetParam();
  TestHost host(Config(c.version, AppKind::Desktop));
  simhost::PictureSpec spec = Spec(6, 4);
  spec.kind = c.kind;
  simhost::Handle pic = host->NewPicture(spec);
  // Four times the size of the 6 by 4 picture, so the editor's width tells which one was opened:
  // 24 for this one, 6 for the original. It is attached in every case, so one that should leave it
  // alone would show a wrong use.
  simhost::Handle best = host->NewPicture(Spec(24, 16));
  host->SetBestRepresentation(pic, best);
  {
    PictureEditor editor;
    const bool opened = editor.GetPictureEditor(pic, c.reading, c.writing);
    EXPECT_EQ(opened, c.outcome != Outcome::Refused);
    if (c.line) EXPECT_TRUE(Logged(Debug(c.line)));
    EXPECT_TRUE(Logged(Debug("type ") + std::to_string(c.kind)));
    // The method may be looked up only where its result is used; older hosts, writing and the
    // remaining kinds must not even ask for it.
    EXPECT_EQ(LookedUp(host.host, kBestRepresentation), c.outcome == Outcome::Best);
    switch (c.outcome) {
      case Outcome::Itself:
        EXPECT_EQ(editor.picture, pic);
        EXPECT_EQ(editor.width, 6);
        break;
      case Outcome::Best: {
        EXPECT_EQ(editor.picture, best);
        EXPECT_EQ(editor.width, 24);
        // A best representation is opened for reading only.
        EXPECT_FALSE(editor.writing);
        auto requests = host->Info(pic).bestRepresentationRequests;
        ASSERT_EQ(requests.size(), 1u);
        // The request carries the original's own size, 6 by 4, and the scale 4.0, and it is made
        // once.
        EXPECT_EQ(requests[0], (simhost::BestRepresentationRequest{6, 4, 4.0}));
        EXPECT_TRUE(Logged(Debug("best representation ") + Pointer(best)));
        EXPECT_EQ(host->RefCount(best), 3);  // the test's, the picture's, the editor's
        break;
      }
      case Outcome::Refused:
        EXPECT_EQ(editor.picture, nullptr);
        // Checked while the editor is still alive, so the zero lock count cannot come from its
        // destructor. The missing alpha entry shows that the refusal comes before that property is
        // read.
        EXPECT_EQ(host->Info(pic).lockCount, 0);
        EXPECT_FALSE(Logged(Debug("PictureHasAlphaChannel ") + Pointer(pic)));
        break;
    }
  }
  host->Release(best);
  host->Release(pic);
  host.ExpectClean();
}

// Kinds 0 and 3 read through the best representation on 2016.0 but open directly on 2015.04. Kinds
// 0, 1 and 3 refuse writing, also when reading is asked for as well. Kinds 2 and 7 open for both.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenPictureKind,
    ::testing::Values(KindCase{"HiDpiRead2016", 2016.0, 0, true, false, Outcome::Best, nullptr},
                      KindCase{"HiDpiRead2015", 2015.04, 0, true, false, Outcome::Itself, nullptr},
                      KindCase{"HiDpiWrite", 2016.0, 0, false, true, Outcome::Refused,
                               "HiDPI Image, return false"},
                      KindCase{"HiDpiReadWrite", 2016.0, 0, true, true, Outcome::Refused,
                               "HiDPI Image, return false"},
                      KindCase{"VectorRead", 2016.0, 1, true, false, Outcome::Itself, nullptr},
                      KindCase{"VectorWrite", 2016.0, 1, true, true, Outcome::Refused,
                               "Vector image, return false"},
                      KindCase{"Kind3Read2016", 2016.0, 3, true, false, Outcome::Best, nullptr},
                      KindCase{"Kind3Read2015", 2015.04, 3, true, false, Outcome::Itself, nullptr},
                      KindCase{"Kind3Write", 2016.0, 3, false, true, Outcome::Refused,
                               "Vector image, return false"},
                      KindCase{"MutableReadWrite", 2016.0, 2, true, true, Outcome::Itself,
                               "Mutable Image, ok"},
                      KindCase{"OtherReadWrite", 2016.0, 7, true, true, Outcome::Itself, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// No method, or no bitmap from it: the picture itself is opened.
TEST(OpenBestRepresentation, FallsBackToThePicture) {
  TestHost host(Config(2016.0, AppKind::Desktop));
  simhost::PictureSpec spec = Spec(3, 3);
  // Kind 0, read on a 2016.0 host, is a combination that asks for a best representation, so both
  // fallbacks below are really reached.
  spec.kind = 0;
  simhost::Handle pic = host->NewPicture(spec);
  {
    PictureEditor editor;
    // Here the method exists but hands back nil, which the log shows as a nil pointer; further
    // down the method itself is missing and leaves a different entry. Both end with the original
    // picture open.
    host->refusals().bestRepresentation = true;
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    EXPECT_EQ(editor.picture, pic);
    EXPECT_TRUE(Logged(Debug("best representation ") + Pointer(nullptr)));
    host->refusals().bestRepresentation = false;
    host->WithholdMethod(pic, kBestRepresentation);
    Entries().clear();
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    EXPECT_EQ(editor.picture, pic);
    EXPECT_TRUE(Logged(Debug("BestRepresentation missing")));
  }
  host->Release(pic);
  host.ExpectClean();
}

// Without "REALLockObject" the reference that "BestRepresentation" hands back is the
// editor's, dropped when it closes.
TEST(OpenBestRepresentation, WithoutLockObjectKeepsTheHandedReference) {
  simhost::HostConfig config = Config(2016.0, AppKind::Desktop);
  config.withheld.insert("REALLockObject");
  TestHost host(config);
  simhost::PictureSpec spec = Spec(3, 3);
  spec.kind = 0;
  simhost::Handle pic = host->NewPicture(spec);
  simhost::Handle best = host->NewPicture(Spec(12, 12));
  host->SetBestRepresentation(pic, best);
  // Taken from the host instead of written as a number, because the original picture holds a
  // reference to the best one besides the test's own.
  const int64_t before = host->RefCount(best);
  {
    PictureEditor editor;
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    EXPECT_EQ(editor.picture, best);
    // The handed-back reference is the one added, and the editor takes it over. Releasing it right
    // after the call would leave the editor holding a picture without a reference of its own.
    EXPECT_EQ(host->RefCount(best), before + 1);
  }
  // Closing drops exactly that reference, and the original picture is back at the test's single
  // one.
  EXPECT_EQ(host->RefCount(best), before);
  EXPECT_EQ(host->RefCount(pic), 1);
  host->Release(best);
  host->Release(pic);
  host.ExpectClean();
}

// With nothing open and nothing to open, the editor must return before the application check, the
// kind query and the lock, and must not try to unlock or release a picture it never had.
TEST(OpenNilPicture, FreshEditorCallsNothing) {
  TestHost host(Config(2025.01, AppKind::Desktop));
  PictureEditor editor;
  EXPECT_FALSE(editor.GetPictureEditor(nullptr, true, false));
  for (const char* name : {"pluginObjectType", "PluginPictureGetType", "REALLockPictureDescription",
                           "REALUnlockObject", "unlockPictureDescription"}) {
    EXPECT_EQ(host->LookupCount(name), 0) << name;
  }
  EXPECT_TRUE(Logged(Debug("pic ") + Pointer(nullptr)));
  host.ExpectClean();
}

// The old picture is closed before the new argument is judged, so a failed opening leaves the
// editor empty instead of still holding the earlier picture. The checks stand inside the block to
// prove that the call did this and not the destructor.
TEST(OpenNilPicture, OpenEditorReleasesItsPictureFirst) {
  TestHost host(Config(2025.01, AppKind::Desktop));
  simhost::Handle pic = host->NewPicture(Spec(2, 2));
  {
    PictureEditor editor;
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    EXPECT_FALSE(editor.GetPictureEditor(nullptr, true, false));
    EXPECT_EQ(host->RefCount(pic), 1);
    EXPECT_EQ(host->Info(pic).lockCount, 0);
    EXPECT_EQ(editor.picture, nullptr);
  }
  host->Release(pic);
  host.ExpectClean();
}

// A host without picture kinds has mutable pictures; an unreadable HasAlphaChannel is false.
TEST(OpenWithoutHostServices, KindAndAlphaDefaults) {
  simhost::HostConfig config = Config(2025.01, AppKind::Desktop);
  config.withheld.insert("PluginPictureGetType");
  TestHost host(config);
  simhost::PictureSpec spec = Spec(2, 2);
  // The picture does have an alpha channel, so the false expected below can come only from the
  // default for an unreadable property, not from the picture.
  spec.hasAlphaChannel = true;
  simhost::Handle pic = host->NewPicture(spec);
  host->WithholdProperty(pic, "HasAlphaChannel");
  {
    PictureEditor editor;
    // Reading and writing together would be refused for kinds 0, 1 and 3, so this opening also
    // depends on the default kind being 2.
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, true));
    EXPECT_TRUE(Logged(Debug("type 2")));
    EXPECT_TRUE(Logged(Debug("Mutable Image, ok")));
    EXPECT_TRUE(Logged(Debug("HasAlphaChannel property not found.")));
    EXPECT_TRUE(Logged(Debug("HasAlphaChannel 0")));
    EXPECT_FALSE(editor.hasAlphaChannel);
  }
  host->Release(pic);
  host.ExpectClean();
}

// The counterpart to the unreadable property: a value that can be read reaches the editor's field
// and the log unchanged.
TEST(OpenAlphaChannel, KeepsThePropertyValue) {
  TestHost host(Config(2025.01, AppKind::Console));
  simhost::PictureSpec spec = Spec(2, 2);
  spec.hasAlphaChannel = true;
  simhost::Handle pic = host->NewPicture(spec);
  {
    PictureEditor editor;
    ASSERT_TRUE(editor.GetPictureEditor(pic, true, false));
    EXPECT_TRUE(editor.hasAlphaChannel);
    EXPECT_TRUE(Logged(Debug("HasAlphaChannel 1")));
  }
  host->Release(pic);
  host.ExpectClean();
}

}  // namespace
