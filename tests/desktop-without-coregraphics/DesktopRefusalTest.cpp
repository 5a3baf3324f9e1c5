// A desktop host on a system without CoreGraphics (Windows): the plug-in finds none of the
// bitmap-context queries, so no desktop picture opens, neither directly nor through a copy, and
// every method gives its neutral value, with the host's references and locks balanced. One
// process, one desktop host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simhost/SimHost.h"

namespace {

using simhost::Handle;
using simhost::HostConfig;
using simhost::PictureSpec;
using simhost::SimHost;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(DesktopWithoutCoreGraphics, EveryMethodGivesItsNeutralValue) {
  SimHost host(HostConfig{});  // desktop, layout 2
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
  for (bool hasAlphaChannel : {false, true}) {
    PictureSpec spec;
    spec.width = 4;
    spec.height = 3;
    spec.hasAlphaChannel = hasAlphaChannel;
    Handle a = host.NewPicture(spec);
    Handle b = host.NewPicture(spec);
    const std::string label = hasAlphaChannel ? "with alpha channel" : "without alpha channel";
    EXPECT_EQ(std::get<uint32_t>(host.Call("HashZRV", {a})), 0u) << label;
    EXPECT_EQ(std::get<Handle>(host.Call("GrayScaleZRV", {a, int64_t{0}})), nullptr) << label;
    EXPECT_FALSE(std::get<bool>(host.Call("GrayScale2ZRV", {a, int64_t{0}}))) << label;
    EXPECT_EQ(std::get<double>(host.Call("CompareZRV", {a, b, int64_t{0}})), 1.0) << label;
    EXPECT_EQ(std::get<double>(host.Call("CompareBrightnessZRV", {a, b, int64_t{1}, int64_t{0}})),
              1.0)
        << label;
    for (Handle p : {a, b}) {
      EXPECT_EQ(host.RefCount(p), 1) << label;
      EXPECT_EQ(host.Info(p).lockCount, 0) << label;
      host.Release(p);
    }
  }
  EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
  EXPECT_TRUE(host.Audit().empty()) << Joined(host.Audit());
}

}  // namespace
