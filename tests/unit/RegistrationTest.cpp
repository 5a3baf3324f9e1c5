// The linked-in entry point against the emulated host: start without a resolver, and the
// entry-point cache.
#include <gtest/gtest.h>

#include "host/HostEntryPoints.h"
#include "plugin/Definitions.h"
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

#define QM_EXPECT_ZERO(record, field) EXPECT_EQ(record.field, decltype(record.field){}) << #field;

// The class extension carries its version, name, methods and flags; nothing else is set.
TEST(StartTest, ClassExtensionSetsOnlyItsNamedFields) {
  simhost::SimHost host(simhost::HostConfig{.version = 2012.0});
  host.StartPlugin(&REALPluginMain);
  ASSERT_EQ(host.registry().kind, simhost::Registry::Kind::ClassExtension);
  const REALclassDefinition& c = pictureClass;
  EXPECT_EQ(c.version, 10u);
  EXPECT_STREQ(c.name, "Picture");
  EXPECT_EQ(c.methods, pictureMethods);
  EXPECT_EQ(c.methodCount, 5u);
  EXPECT_EQ(c.mFlags, 0x4u);
  for (const REALmethodDefinition& m : pictureMethods) {
    SCOPED_TRACE(m.declaration);
    EXPECT_EQ(m.setterFunction, nullptr);
    EXPECT_EQ(m.mFlags, 0x4u);
    EXPECT_EQ(m.attributeCount, 0u);
    EXPECT_EQ(m.attributes, nullptr);
  }
  // clang-format off
#define QM_CLASS_ZERO_FIELDS(X)                                                          \
  X(superName) X(dataSize) X(forSystemUse) X(constructor) X(destructor) X(properties)    \
  X(propertyCount) X(events) X(eventCount) X(eventInstances) X(eventInstanceCount)       \
  X(interfaces) X(attributes) X(attributeCount) X(constants) X(constantCount)            \
  X(sharedProperties) X(sharedPropertyCount) X(sharedMethods) X(sharedMethodCount)       \
  X(delegates) X(delegateCount) X(enums) X(enumCount)
  // clang-format on
#define QM_ZERO_IN_CLASS(field) QM_EXPECT_ZERO(c, field)
  QM_CLASS_ZERO_FIELDS(QM_ZERO_IN_CLASS)
  EXPECT_EQ(NewModule, nullptr);
}

// The module carries its version, name, methods, the one property and the word 4; its entries
// a function, a declaration, flags and the copied attribute words.
TEST(StartTest, ModuleSetsOnlyItsNamedFields) {
  simhost::SimHost host(simhost::HostConfig{.version = 2013.04});
  host.StartPlugin(&REALPluginMain);
  ASSERT_NE(NewModule, nullptr);
  const REALmoduleDefinition& m = *NewModule;
  EXPECT_EQ(m.version, 13u);
  EXPECT_STREQ(m.name, "PictureQuillmarkExtensionZRV");
  EXPECT_EQ(m.methodCount, 5u);
  EXPECT_EQ(m.properties, DebuggingSharedProperties);
  EXPECT_EQ(m.propertyCount, 1u);
  EXPECT_EQ(m.mFlags, 4u);
  for (size_t i = 0; i < m.methodCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.methods[i].function, pictureMethods[i].function);
    EXPECT_EQ(m.methods[i].setterFunction, nullptr);
    EXPECT_EQ(m.methods[i].mFlags, 0x14u);
    EXPECT_EQ(m.methods[i].attributeCount, 0u);
    EXPECT_EQ(m.methods[i].attributes, nullptr);
  }
  // clang-format off
#define QM_MODULE_ZERO_FIELDS(X)                                                         \
  X(constants) X(constantCount) X(structures) X(structureCount) X(enums) X(enumCount)    \
  X(attributes) X(attributeCount) X(delegates) X(delegateCount) X(classes) X(classCount) \
  X(interfaces) X(interfaceCount) X(modules) X(moduleCount) X(controls) X(controlCount)  \
  X(mobileControls) X(mobileControlCount)
  // clang-format on
#define QM_ZERO_IN_MODULE(field) QM_EXPECT_ZERO(m, field)
  QM_MODULE_ZERO_FIELDS(QM_ZERO_IN_MODULE)
  // The class itself is not stamped on this path.
  EXPECT_EQ(pictureClass.version, 0u);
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
