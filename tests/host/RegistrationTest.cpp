// The shipped library loaded into the emulated host: what it registers, by host version.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "simhost/SimHost.h"

namespace {

using simhost::HostConfig;
using simhost::Registry;
using simhost::SimHost;
using Kind = Registry::Kind;

// Compared as a whole list, so order, spelling and spacing all count. The receiver is not written
// here, since these methods extend the Picture class itself.
const std::vector<std::string> kClassDeclarations = {
    "HashZRV as UInt32",
    "GrayScaleZRV(mode as integer) as picture",
    "GrayScale2ZRV(mode as integer) as boolean",
    "CompareZRV(other as picture, threshold as integer) as double",
    "CompareBrightnessZRV(other as picture, mode as integer, threshold as integer) as double",
};

// The same five methods in the same order, but a module method has to name its receiver, as a
// first parameter marked "extends".
const std::vector<std::string> kModuleDeclarations = {
    "HashZRV(extends ref as Picture) as UInt32",
    "GrayScaleZRV(extends ref as Picture, mode as integer) as picture",
    "GrayScale2ZRV(extends ref as Picture, mode as integer) as boolean",
    "CompareZRV(extends ref as Picture, other as picture, threshold as integer) as double",
    "CompareBrightnessZRV(extends ref as Picture, other as picture, mode as integer, threshold as "
    "integer) as double",
};

// Keeps the order of registration, so one comparison covers the number, order and text of the
// methods.
std::vector<std::string> Declarations(const std::vector<simhost::RegisteredMethod>& methods) {
  std::vector<std::string> declarations;
  for (const auto& method : methods) declarations.push_back(method.declaration);
  return declarations;
}

struct VersionCase {
  const char* label;
  std::optional<double> host;  // empty: the host does not tell its version
  Kind kind;
  // Expected twice: as the version the plug-in reports and as the version of the registration
  // itself.
  uint32_t sdkVersion;
  // Expected on each method, and for a class extension on the extension too.
  uint32_t methodFlags;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.label;
}

class RegistrationByVersion : public ::testing::TestWithParam<VersionCase> {};

// Loads the library into a host of the given version, checks what both kinds of registration
// share, then the parts that differ by kind.
TEST_P(RegistrationByVersion, RegistersByHostVersion) {
  const VersionCase& c = GetParam();
  SimHost host(HostConfig{.version = c.host});
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
  const Registry& registry = host.registry();
  EXPECT_EQ(registry.registrations, 1);
  EXPECT_EQ(registry.pluginVersion, std::optional<int32_t>(c.sdkVersion));
  EXPECT_EQ(registry.version, c.sdkVersion);
  // Stops here on the wrong kind, as the checks below choose their expected values by it.
  ASSERT_EQ(registry.kind, c.kind);
  for (const auto& method : registry.methods) {
    // Adds the declaration to any failure in this round of the loop.
    SCOPED_TRACE(method.declaration);
    EXPECT_EQ(method.flags, c.methodFlags);
    EXPECT_NE(method.function, nullptr);
    EXPECT_EQ(method.setter, nullptr);
  }
  if (c.kind == Kind::ClassExtension) {
    EXPECT_EQ(registry.name, "Picture");
    EXPECT_EQ(registry.flags, c.methodFlags);
    EXPECT_EQ(Declarations(registry.methods), kClassDeclarations);
    EXPECT_TRUE(registry.sharedMethods.empty());
    EXPECT_TRUE(registry.properties.empty());
    EXPECT_TRUE(registry.sharedProperties.empty());
  } else {
    EXPECT_EQ(registry.name, "PictureQuillmarkExtensionZRV");
    // The module's own flags stay 4 while its methods carry 0x14, so c.methodFlags does not apply
    // here.
    EXPECT_EQ(registry.flags, 4u);
    EXPECT_EQ(Declarations(registry.methods), kModuleDeclarations);
    // Has to be an ASSERT, because the next line indexes the first element.
    ASSERT_EQ(registry.sharedProperties.size(), 1u);
    EXPECT_EQ(registry.sharedProperties[0].name, "Debugging");
  }
  EXPECT_EQ(host.Errors(), std::vector<std::string>{});
}

// The rows sit on both sides of each switch. Modules start at 2013.0 and end before 3000.0, where
// the class extension returns but keeps version 13. The version steps through 9, 10, 11, 12 and 13
// at 2012.0, 2013.0, 2013.03 and 2013.04. Method flags go from 0x0 to 0x4 between 2010.028 and
// 2010.029. A host that tells no version is treated like 2010.028.
INSTANTIATE_TEST_SUITE_P(
    Hosts, RegistrationByVersion,
    ::testing::Values(VersionCase{"v2013_04", 2013.04, Kind::Module, 13, 0x14},
                      VersionCase{"v2013_03", 2013.03, Kind::Module, 12, 0x14},
                      VersionCase{"v2013_0", 2013.0, Kind::Module, 11, 0x14},
                      VersionCase{"v2999_99", 2999.99, Kind::Module, 13, 0x14},
                      VersionCase{"v2012_99", 2012.99, Kind::ClassExtension, 10, 0x4},
                      VersionCase{"v2012_0", 2012.0, Kind::ClassExtension, 10, 0x4},
                      VersionCase{"v2011_99", 2011.99, Kind::ClassExtension, 9, 0x4},
                      VersionCase{"v3000_0", 3000.0, Kind::ClassExtension, 13, 0x4},
                      VersionCase{"v2010_029", 2010.029, Kind::ClassExtension, 9, 0x4},
                      VersionCase{"v2010_028", 2010.028, Kind::ClassExtension, 9, 0x0},
                      VersionCase{"NoVersion", std::nullopt, Kind::ClassExtension, 9, 0x0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RegistrationTest, DebuggingIsAHiddenBooleanSharedProperty) {
  SimHost host(HostConfig{.version = 2019.0});
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
  // Guards the reference taken on the next line, which points into the host's registry.
  ASSERT_EQ(host.registry().sharedProperties.size(), 1u);
  const simhost::RegisteredProperty& debugging = host.registry().sharedProperties[0];
  EXPECT_EQ(debugging.name, "Debugging");
  EXPECT_EQ(debugging.type, "Boolean");
  EXPECT_EQ(debugging.flags, 0x26u);
  EXPECT_NE(debugging.getter, nullptr);
  EXPECT_NE(debugging.setter, nullptr);
  using Attribute = std::pair<std::string, std::string>;
  // Compares the whole list, so a second attribute would fail as well.
  EXPECT_EQ(debugging.attributes, std::vector<Attribute>{Attribute("Hidden", "")});
}

// Withholding an entry point the registration needs: that registration does not happen.
struct WithheldCase {
  const char* label;
  double host;
  const char* withheld;
  // The kind still expected with the function withheld; None when it was the one this host version
  // needs.
  Kind kind;
};

void PrintTo(const WithheldCase& c, std::ostream* os) {
  *os << c.label;
}

class RegistrationWithheld : public ::testing::TestWithParam<WithheldCase> {};

TEST_P(RegistrationWithheld, RegistersOnlyWhatTheHostOffers) {
  const WithheldCase& c = GetParam();
  // Withheld from the start, since the plug-in registers while it loads.
  SimHost host(HostConfig{.version = c.host, .withheld = {c.withheld}});
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
  EXPECT_EQ(host.registry().kind, c.kind);
  EXPECT_EQ(host.registry().registrations, c.kind == Kind::None ? 0 : 1);
  // The version is reported separately from the registration: it arrives even where nothing gets
  // registered, and a module is registered even where the version cannot be reported.
  EXPECT_EQ(host.registry().pluginVersion.has_value(),
            std::string(c.withheld) != "RegisterPluginVersion");
  EXPECT_EQ(host.Errors(), std::vector<std::string>{});
}

// The first two rows show that there is no falling back to the other kind: a 2013.0 host without
// PluginRegisterModule gets nothing, although the class function is on offer. The next two show
// that missing the function of the other kind does no harm.
INSTANTIATE_TEST_SUITE_P(
    Hosts, RegistrationWithheld,
    ::testing::Values(
        WithheldCase{"ModuleWithoutRegisterModule", 2013.0, "PluginRegisterModule", Kind::None},
        WithheldCase{"ClassWithoutRegisterClass", 2012.0, "PluginRegisterClassExtension",
                     Kind::None},
        WithheldCase{"ModuleWithoutRegisterClass", 2013.0, "PluginRegisterClassExtension",
                     Kind::Module},
        WithheldCase{"ClassWithoutRegisterModule", 2012.0, "PluginRegisterModule",
                     Kind::ClassExtension},
        WithheldCase{"ModuleWithoutPluginVersion", 2013.0, "RegisterPluginVersion", Kind::Module}),
    [](const auto& info) { return std::string(info.param.label); });

// The host version is read through the resolver once, at load.
TEST(RegistrationTest, AsksForVersionEntryPointsOnceAtLoad) {
  SimHost host(HostConfig{.version = 2020.0});
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
  EXPECT_EQ(host.LookupCount("REALGetRBVersion"), 1);
  EXPECT_EQ(host.LookupCount("RegisterPluginVersion"), 1);
  EXPECT_EQ(host.LookupCount("PluginRegisterModule"), 1);
  // A 2020.0 host gets the module, so the class function is not even looked up.
  EXPECT_EQ(host.LookupCount("PluginRegisterClassExtension"), 0);
}

// The shared property switches the log of every method on and off; hosts that get the class
// extension have no switch, and their methods never log.
TEST(RegistrationTest, DebuggingSwitchesTheMethodsLog) {
  SimHost host(HostConfig{.version = 2019.0});
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
  simhost::Handle picture = host.NewPicture({.width = 2, .height = 2});
  // Each call uses a fresh capture, so the three logs below cannot mix.
  auto logOfHash = [&] {
    simhost::StderrCapture capture;
    host.Call("HashZRV", {picture});
    return capture.Text();
  };
  // Checked before any SetDebugging call, so this is the state right after loading.
  EXPECT_FALSE(host.GetDebugging());
  EXPECT_EQ(logOfHash().find("ZRV Debug: "), std::string::npos) << "logs while off";
  host.SetDebugging(true);
  EXPECT_TRUE(host.GetDebugging());
  std::string on = logOfHash();
  EXPECT_NE(on.find("ZRV Debug: "), std::string::npos);
  EXPECT_EQ(on.back(), '\n');
  host.SetDebugging(false);
  EXPECT_FALSE(host.GetDebugging());
  EXPECT_EQ(logOfHash().find("ZRV Debug: "), std::string::npos) << "logs after switching off";
  host.Release(picture);
}

TEST(RegistrationTest, ClassExtensionHostsNeverLog) {
  SimHost host(HostConfig{.version = 2012.0});
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
  // The class extension registers no Debugging property, so the host has nothing to set and
  // throws. The method call below still has to work, without logging.
  EXPECT_THROW(host.SetDebugging(true), simhost::HostError);
  simhost::Handle picture = host.NewPicture({.width = 2, .height = 2});
  simhost::StderrCapture capture;
  host.Call("HashZRV", {picture});
  EXPECT_EQ(capture.Text().find("ZRV Debug: "), std::string::npos);
  host.Release(picture);
}

// A found entry point is asked for once; a missing one on every use until the host offers it.
TEST(RegistrationTest, MethodsCacheFoundEntryPointsOnly) {
  SimHost host(HostConfig{.version = 2019.0});
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
  simhost::Handle picture = host.NewPicture({.width = 2, .height = 2});
  // Withheld after loading but before the first method call, so the first lookup made by a method
  // already fails.
  host.Withhold("REALPictureClearCache");
  int asked = 0;
  for (int i = 0; i < 3; ++i) {
    host.Call("GrayScale2ZRV", {picture, int64_t{0}});
    int now = host.LookupCount("REALPictureClearCache");
    // Asks only for growth, so a call may look the function up more than once.
    EXPECT_GT(now, asked) << "a missing entry point was not asked for again";
    asked = now;
  }
  // Still 1 after three calls, because a function that was found is kept.
  EXPECT_EQ(host.LookupCount("REALLockObject"), 1);
  EXPECT_EQ(host.LookupCount("REALUnlockObject"), 1);
  host.Offer("REALPictureClearCache");
  host.Call("GrayScale2ZRV", {picture, int64_t{0}});
  host.Call("GrayScale2ZRV", {picture, int64_t{0}});
  // Two calls add one lookup: the first finds the function and keeps it, the second uses the kept
  // one. If the loop ended at 3, the count is now 4.
  EXPECT_EQ(host.LookupCount("REALPictureClearCache"), asked + 1);
  host.Release(picture);
  EXPECT_EQ(host.Errors(), std::vector<std::string>{});
}

}  // namespace
