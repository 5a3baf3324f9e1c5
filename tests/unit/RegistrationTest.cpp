// The linked-in entry point against the emulated host: start without a resolver, and the
// entry-point cache.
#include <gtest/gtest.h>

#include "host/HostEntryPoints.h"
#include "plugin/PluginMain.h"
#include "plugin/PluginState.h"
#include "simhost/SimHost.h"

namespace quillmark {
namespace {

TEST(StartTest, WithoutResolverNothingIsRegistered) {
  simhost::SimHost host(simhost::HostConfig{.version = 2013.0});
  host.StartPlugin(&REALPluginMain, /*withResolver=*/false);
  EXPECT_EQ(host.registry().kind, simhost::Registry::Kind::None);
  EXPECT_EQ(host.registry().registrations, 0);
  EXPECT_FALSE(host.registry().pluginVersion.has_value());
  EXPECT_EQ(host.LookupCount("REALGetRBVersion"), 0);
  EXPECT_EQ(rbversion, 0.0);
  EXPECT_EQ(CurrentREALControlVersion, 9);
  EXPECT_EQ(NewModule, nullptr);
}

// The module the host keeps pointing at is the one the plug-in holds for the process.
TEST(StartTest, ModuleIsKeptForTheProcess) {
  simhost::SimHost host(simhost::HostConfig{.version = 2013.0});
  host.StartPlugin(&REALPluginMain);
  ASSERT_NE(NewModule, nullptr);
  EXPECT_STREQ(NewModule->name, "PictureQuillmarkExtensionZRV");
  EXPECT_EQ(NewModule->methodCount, host.registry().methods.size());
  EXPECT_EQ(host.LookupCount("REALGetRBVersion"), 1);
  EXPECT_EQ(host.LookupCount("RegisterPluginVersion"), 1);
  EXPECT_TRUE(host.Errors().empty());
}

// A found entry point is asked for once; a missing one on every use until the host offers it.
TEST(StartTest, FoundEntryPointsAreCachedMissingOnesAskedAgain) {
  simhost::SimHost host;
  host.StartPlugin(&REALPluginMain);
  simhost::Handle picture = host.NewPicture({});
  for (int i = 0; i < 3; ++i) REALLockObject(picture);
  EXPECT_EQ(host.LookupCount("REALLockObject"), 1);
  EXPECT_EQ(host.RefCount(picture), 4);
  for (int i = 0; i < 3; ++i) REALUnlockObject(picture);
  EXPECT_EQ(host.LookupCount("REALUnlockObject"), 1);
  EXPECT_EQ(host.RefCount(picture), 1);

  host.Withhold("REALPictureClearCache");
  for (int i = 1; i <= 3; ++i) {
    REALPictureClearCache(picture);
    EXPECT_EQ(host.LookupCount("REALPictureClearCache"), i);
  }
  EXPECT_EQ(host.Info(picture).clearCacheCount, 0);
  host.Offer("REALPictureClearCache");
  for (int i = 0; i < 3; ++i) REALPictureClearCache(picture);
  EXPECT_EQ(host.LookupCount("REALPictureClearCache"), 4);
  EXPECT_EQ(host.Info(picture).clearCacheCount, 3);
  // Withholding it again changes nothing: the address is kept.
  host.Withhold("REALPictureClearCache");
  REALPictureClearCache(picture);
  EXPECT_EQ(host.LookupCount("REALPictureClearCache"), 4);
  EXPECT_EQ(host.Info(picture).clearCacheCount, 4);
  host.Release(picture);
  EXPECT_TRUE(host.Errors().empty());
}

}  // namespace
}  // namespace quillmark
