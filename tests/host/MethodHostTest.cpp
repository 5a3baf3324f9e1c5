// The five methods called from their registered declarations on each kind of registration,
// and the debug log they write.
#include <functional>
#include <sstream>

#include "MethodSupport.h"

namespace methodtest {
namespace {

// One small picture through all five methods; the results are known in advance.
void CallEveryMethod(Host& h) {
  Handle a = h.Make(2, 1, {{10, 20, 30}, {0, 0, 0}});
  Handle b = h.Make(2, 1, {{10, 20, 30}, {3, 4, 0}});
  Handle blue = h.Make(2, 1, {{0, 0, 1}, {0, 0, 2}});
  EXPECT_EQ(h.Hash(blue), 0xB6CC4292u);
  EXPECT_EQ(h.Compare(a, b, 0), 0.5);
  EXPECT_EQ(h.Brightness(a, b, 2, 0), 0.5);
  Handle grey = h.Gray(a, 0);
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(h.host.GetPixel(grey, 0, 0), (Rgba{18, 18, 18, 255}));
  EXPECT_TRUE(h.GrayInPlace(a, 0));
  EXPECT_EQ(h.host.GetPixel(a, 0, 0), (Rgba{18, 18, 18, 255}));
  h.Finish({a, b, blue, grey});
}

TEST(MethodRegistration, ClassExtensionBelow2013) {
  Host h(HostConfig{.version = 2012.5});
  ASSERT_EQ(h.host.registry().kind, simhost::Registry::Kind::ClassExtension);
  CallEveryMethod(h);
}

TEST(MethodRegistration, ClassExtensionFrom3000) {
  Host h(HostConfig{.version = 3000.0});
  ASSERT_EQ(h.host.registry().kind, simhost::Registry::Kind::ClassExtension);
  CallEveryMethod(h);
}

TEST(MethodRegistration, ModuleFrom2013) {
  Host h(HostConfig{.version = 2025.01});
  ASSERT_EQ(h.host.registry().kind, simhost::Registry::Kind::Module);
  CallEveryMethod(h);
}

TEST(MethodRegistration, ModuleOnConsole) {
  Host h(HostConfig{.version = 2019.0, .app = AppKind::Console});
  ASSERT_EQ(h.host.registry().kind, simhost::Registry::Kind::Module);
  CallEveryMethod(h);
}

TEST(MethodRegistration, ClassExtensionOnConsole) {
  Host h(HostConfig{.version = 2012.5, .app = AppKind::Console});
  CallEveryMethod(h);
}

std::string Pointer(Handle p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(p));
  return text;
}

// What each method writes to the log: its opening lines, and one "y too big" warning per editor
// walked past its last row.
TEST(MethodDebugLog, LinesAndCursorWarnings) {
  Host h(HostConfig{.version = 2025.01});
  Handle a = h.Make(2, 3, Noise(6, 1));
  Handle b = h.Make(2, 3, Noise(6, 2));
  Handle empty = h.host.NewPicture(PictureSpec{.width = 0, .height = 3});  // rows of no pixels
  h.host.SetDebugging(true);
  const std::string tooBig = "y too big: 3 of 3 in GetRow";
  const std::string reader = "ZRV Debug: GetPictureReader " + Pointer(a);

  struct Step {
    const char* what;
    std::function<void()> call;
    int tooBigCount;
    std::vector<std::string> lines;  // in this order
  } steps[] = {
      {"hash", [&] { h.Hash(a); }, 1, {"ZRV Debug: neu", reader}},
      {"compare",
       [&] { h.Compare(a, b, 0); },
       2,
       {"ZRV Debug: neu", reader, "ZRV Debug: neu", "ZRV Debug: GetPictureReader " + Pointer(b)}},
      {"brightness", [&] { h.Brightness(a, b, 1, 0); }, 2, {"ZRV Debug: neu", reader}},
      {"copy", [&] { h.host.Release(h.Gray(a, 1)); }, 2, {"ZRV Debug: neu", reader}},
      {"in place", [&] { h.GrayInPlace(a, 1); }, 1, {"ZRV Debug: GetPictureEditor"}},
      {"refused mode", [&] { h.GrayInPlace(a, 4); }, 0, {"ZRV Debug: GetPictureEditor"}},
      // Rows without pixels are still stepped through, to the one warning after the last.
      {"hash, width 0", [&] { EXPECT_EQ(h.Hash(empty), 0u); }, 1, {"ZRV Debug: neu"}},
      {"in place, width 0",
       [&] { EXPECT_TRUE(h.GrayInPlace(empty, 0)); },
       1,
       {"ZRV Debug: GetPictureEditor"}},
      {"compare, width 0",
       [&] { EXPECT_EQ(h.Compare(empty, empty, -1), 0.0); },
       2,
       {"ZRV Debug: neu"}},
      {"brightness, width 0",
       [&] { EXPECT_EQ(h.Brightness(empty, empty, 3, -1), 0.0); },
       2,
       {"ZRV Debug: neu"}},
      {"nil other",
       [&] { h.Compare(a, nullptr, 0); },
       0,
       {reader, "ZRV Debug: neu", "ZRV Debug: GetPictureReader " + Pointer(nullptr)}},
  };
  for (const Step& step : steps) {
    std::string text;
    {
      simhost::StderrCapture capture;
      step.call();
      text = capture.Text();
    }
    EXPECT_EQ(CountOf(text, tooBig), step.tooBigCount) << step.what << ":\n" << text;
    EXPECT_EQ(CountOf(text, "ZRV Debug: " + tooBig), 0) << "the warning has no prefix";
    size_t at = 0;
    for (const std::string& line : step.lines) {
      const size_t found = text.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << step.what << ": no \"" << line << "\" in\n" << text;
      if (found != std::string::npos) at = found + line.size();
    }
  }
  h.host.SetDebugging(false);
  {
    simhost::StderrCapture capture;
    h.Hash(a);
    EXPECT_EQ(capture.Text(), "") << "nothing is logged with debugging off";
  }
  h.Finish({a, b, empty});
}

// A missing GD row warns once for each editor that steps onto it; the first row missing (no
// base) warns at every step as well.
TEST(MethodDebugLog, MissingGdRowsWarnPerEditor) {
  Host h(HostConfig{.version = 2025.01, .app = simhost::AppKind::Console});
  Handle a = h.Make(2, 4, Noise(8, 1));
  Handle b = h.Make(2, 4, Noise(8, 2));
  Handle first = h.Make(2, 4, Noise(8, 3));
  h.host.SetNilRow(a, 2);
  h.host.SetNilRow(b, 1);
  h.host.SetNilRow(b, 2);
  h.host.SetNilRow(first, 0);
  h.host.SetNilRow(first, 3);
  h.host.SetDebugging(true);
  const std::string nilRow = "ZRV Debug: r is nil! " + Pointer(nullptr) + "\n";
  const std::string tooBig = "y too big: 4 of 4 in GetRow";
  struct Step {
    const char* what;
    std::function<void()> call;
    int nilRows, tooBigCount, nilBase;
  } steps[] = {
      {"hash", [&] { h.Hash(a); }, 1, 1, 0},
      {"compare", [&] { h.Compare(a, b, 0); }, 3, 2, 0},
      {"brightness", [&] { h.Brightness(b, a, 2, 0); }, 3, 2, 0},
      {"copy", [&] { h.host.Release(h.Gray(a, 3)); }, 1, 2, 0},
      {"in place", [&] { h.GrayInPlace(b, 0); }, 2, 1, 0},
      {"first row missing", [&] { h.Hash(first); }, 1, 1, 4},
  };
  for (const Step& step : steps) {
    std::string text;
    {
      simhost::StderrCapture capture;
      step.call();
      text = capture.Text();
    }
    EXPECT_EQ(CountOf(text, nilRow), step.nilRows) << step.what << ":\n" << text;
    EXPECT_EQ(CountOf(text, tooBig), step.tooBigCount) << step.what << ":\n" << text;
    EXPECT_EQ(CountOf(text, "Warning: Pixelbase is nil!"), step.nilBase) << step.what;
  }
  h.host.SetDebugging(false);
  h.Finish({a, b, first});
}

}  // namespace
}  // namespace methodtest

namespace methodtest {
namespace {

// Each "clear" of the log as NeedPictureUnlock/reading/writing, "+cache" when it cleared the
// host's cache.
std::vector<std::string> Clears(const std::string& log) {
  std::vector<std::string> clears;
  std::istringstream lines(log);
  std::string line, current;
  auto value = [&](const std::string& name) -> std::string {
    const std::string head = "ZRV Debug: " + name + " ";
    return line.rfind(head, 0) == 0 ? line.substr(head.size()) : std::string();
  };
  while (std::getline(lines, line)) {
    if (line == "ZRV Debug: clear") {
      current.clear();
    } else if (auto v = value("NeedPictureUnlock"); !v.empty()) {
      current += v;
    } else if (auto v = value("reading"); !v.empty()) {
      current += "/" + v;
    } else if (auto v = value("writing"); !v.empty()) {
      current += "/" + v;
    } else if (!value("REALPictureClearCache").empty()) {
      current += "+cache";
    } else if (line == "ZRV Debug: ClosePictureReader done") {
      clears.push_back(current);
    }
  }
  return clears;
}

// How every path of every method closes its editors: the explicit clears where the method has
// them, then the destructors' (receiver's editor last, a writer before its reader). Each list
// starts with the clear that begins the last opening.
TEST(MethodDebugLog, EditorsAreClosedExplicitlyThenByTheirDestructors) {
  Host h(HostConfig{.version = 2025.01});
  Handle a = h.Make(2, 3, Noise(6, 1));
  Handle b = h.Make(2, 3, Noise(6, 2));
  Handle wide = h.Make(3, 2, Noise(6, 3));
  h.host.SetDebugging(true);
  using Clears_ = std::vector<std::string>;
  // Two readers, b's opened last: b then a explicitly, then the destructors in the same order.
  const Clears_ compared = {"0/0/0", "1/1/0", "1/1/0", "0/1/0", "0/1/0"};
  // A writer opened after its reader: writer, reader, then the destructors, writer first.
  const Clears_ copied = {"0/0/0", "1/0/1+cache", "1/1/0", "0/0/1", "0/1/0"};
  struct Step {
    const char* what;
    std::function<void()> call;
    Clears_ last;
  } steps[] = {
      {"hash", [&] { EXPECT_NE(h.Hash(a), 0u); }, {"0/0/0", "1/1/0", "0/1/0"}},
      // Closed by the destructor alone, which clears the cache of the written picture.
      {"in place", [&] { EXPECT_TRUE(h.GrayInPlace(a, 1)); }, {"0/0/0", "1/1/1+cache"}},
      {"in place, refused mode",
       [&] { EXPECT_FALSE(h.GrayInPlace(a, 4)); },
       {"0/0/0", "1/1/1+cache"}},
      {"compare", [&] { EXPECT_GE(h.Compare(a, b, 0), 0.0); }, compared},
      {"compare, sizes differ", [&] { EXPECT_EQ(h.Compare(a, wide, 0), 1.0); }, compared},
      {"brightness", [&] { EXPECT_GE(h.Brightness(a, b, 2, 0), 0.0); }, compared},
      {"brightness, refused mode", [&] { EXPECT_EQ(h.Brightness(a, b, 4, 0), 1.0); }, compared},
      {"copy", [&] { h.host.Release(h.Gray(a, 1)); }, copied},
      {"copy, refused mode", [&] { EXPECT_EQ(h.Gray(a, 4), nullptr); }, copied},
  };
  for (const Step& step : steps) {
    std::string text;
    {
      simhost::StderrCapture capture;
      step.call();
      text = capture.Text();
    }
    Clears_ clears = Clears(text);
    if (clears.size() < step.last.size()) {
      ADD_FAILURE() << step.what << ": only " << clears.size() << " clears in\n" << text;
      continue;
    }
    EXPECT_EQ(Clears_(clears.end() - std::ptrdiff_t(step.last.size()), clears.end()), step.last)
        << step.what << ":\n"
        << text;
  }
  h.host.SetDebugging(false);
  h.Finish({a, b, wide});
}

}  // namespace
}  // namespace methodtest
