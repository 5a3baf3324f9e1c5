// The five methods called from their registered declarations on each kind of registration,
// and the debug log they write.
#include <functional>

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
  h.Finish({a, b});
}

}  // namespace
}  // namespace methodtest
