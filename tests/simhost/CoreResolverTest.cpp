// The resolver: what it answers, what it withholds, what it counts; starting the plug-in.
#include <gtest/gtest.h>

#include "CoreTestSupport.h"

using namespace simhost;
using coretest::EntryPoint;

namespace {

// Every name of the host interface the plug-in uses.
const char* const kHostNames[] = {
    "REALGetRBVersion",
    "RegisterPluginVersion",
    "PluginRegisterClassExtension",
    "PluginRegisterModule",
    "REALLockObject",
    "REALUnlockObject",
    "PluginNewInstance",
    "REALLoadObjectMethod",
    "pluginObjectType",
    "REALGetPropValueInteger",
    "REALGetPropValueBool",
    "REALSetPropValueInteger",
    "newPicture",
    "PluginPictureGetType",
    "REALGetPictureMask",
    "pluginPictureGraphicsGetter",
    "REALLockPictureDescription",
    "unlockPictureDescription",
    "REALPictureClearCache",
};

// Asks for every version's names, so that none of the list is held back because of the configured
// version. An unknown or wrongly cased name just gets a null answer; only a null name is recorded
// as an error.
TEST(CoreResolver, AnswersEveryHostNameAndNothingUnknown) {
  SimHost host({.offerEveryVersion = true});
  REALResolver resolver = coretest::Start(host);
  ASSERT_NE(resolver, nullptr);
  for (const char* name : kHostNames) EXPECT_NE(resolver(name), nullptr) << name;
  EXPECT_EQ(resolver("REALNoSuchThing"), nullptr);
  EXPECT_EQ(resolver("realLockObject"), nullptr);  // names are exact
  EXPECT_EQ(resolver(nullptr), nullptr);
  EXPECT_EQ(host.Errors().size(), 1u);  // the nil name
}

// Each question counts, whether answered or withheld. REALLockObject is asked for at the start, in
// the loop and at the end, which makes 3; REALUnlockObject has one more question after its second
// Withhold, which makes 4. The exact totals mean that an added resolver call here has to be added
// to them too.
TEST(CoreResolver, WithholdsConfiguredAndLaterNamesAndCountsEveryLookUp) {
  HostConfig config;
  config.withheld = {"REALLockObject"};
  SimHost host(config);
  REALResolver resolver = coretest::Start(host);
  EXPECT_EQ(resolver("REALLockObject"), nullptr);
  EXPECT_NE(resolver("REALUnlockObject"), nullptr);
  // Changes made after the start take effect at the next question, for every name. Each name is
  // offered again before the next one, which also lifts the withholding of REALLockObject set in
  // the configuration.
  for (const char* name : kHostNames) {
    host.Withhold(name);
    EXPECT_EQ(resolver(name), nullptr) << name;
    host.Offer(name);
  }
  host.Withhold("REALUnlockObject");
  EXPECT_EQ(resolver("REALUnlockObject"), nullptr);
  host.Offer("REALUnlockObject");
  host.Offer("REALLockObject");
  EXPECT_NE(resolver("REALUnlockObject"), nullptr);
  EXPECT_NE(resolver("REALLockObject"), nullptr);
  resolver("REALNoSuchThing");
  EXPECT_EQ(host.LookupCount("REALLockObject"), 3);
  EXPECT_EQ(host.LookupCount("REALUnlockObject"), 4);
  EXPECT_EQ(host.LookupCount("newPicture"), 1);
  EXPECT_EQ(host.LookupCount("REALNoSuchThing"), 1);
  EXPECT_EQ(host.LookupCount("REALGetPictureMasks"), 0);
}

TEST(CoreResolver, VersionIsAnsweredOrWithheld) {
  {
    HostConfig config;
    config.version = 2013.04;
    SimHost host(config);
    coretest::Start(host);
    auto version = EntryPoint<double()>("REALGetRBVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 2013.04);
  }
  HostConfig config;
  // Without a version the name itself goes unanswered, rather than a function that returns some
  // empty value.
  config.version.reset();
  SimHost host(config);  // a second host once the first is gone
  // The plug-in can't be started again in this process, so the resolver kept from the first start
  // is used; it answers for whichever host is current.
  EXPECT_EQ(coretest::gResolver("REALGetRBVersion"), nullptr);
  EXPECT_EQ(host.LookupCount("REALGetRBVersion"), 1);
}

TEST(CoreResolver, ObjectTypeFollowsTheApplicationKind) {
  struct Row {
    AppKind app;
    bool application, web, console;
  };
  const Row rows[] = {
      {AppKind::Desktop, true, false, false},
      {AppKind::Web, false, true, false},
      {AppKind::Console, false, false, true},
      {AppKind::None, false, false, false},
  };
  // The loop makes a new host for each kind but may start the plug-in only for the first. Later
  // rows use the resolver kept from that start, and each host is destroyed before the next is
  // made, since two can't exist together.
  bool started = false;
  for (const Row& row : rows) {
    HostConfig config;
    config.app = row.app;
    SimHost host(config);
    if (!started) coretest::Start(host), started = true;
    auto type = EntryPoint<REALclassRef(const char*)>("pluginObjectType");
    SCOPED_TRACE(static_cast<int>(row.app));
    EXPECT_NE(type("Picture"), nullptr);
    EXPECT_EQ(type("Application") != nullptr, row.application);
    EXPECT_EQ(type("WebApplication") != nullptr, row.web);
    EXPECT_EQ(type("ConsoleApplication") != nullptr, row.console);
    EXPECT_EQ(type("Graphics"), nullptr);
    EXPECT_EQ(type("PictureX"), nullptr);
  }
}

// An unknown class and a refused creation both give null. Neither counts as misuse: the audit,
// which would list recorded errors, is empty once the one picture is released.
TEST(CoreResolver, NewInstanceMakesOnlyPicturesAndCanBeRefused) {
  SimHost host;
  coretest::Start(host);
  REALobject picture = coretest::NewInstance("Picture");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(host.RefCount(picture), 1);
  EXPECT_EQ(coretest::NewInstance("Graphics"), nullptr);
  host.refusals().newInstance = true;
  EXPECT_EQ(coretest::NewInstance("Picture"), nullptr);
  host.Release(picture);
  EXPECT_TRUE(host.Audit().empty());
}

// The failed constructor must leave the first host as the current one, which is why Current() is
// checked again afterwards.
TEST(CoreHost, OneHostAtATime) {
  SimHost host;
  EXPECT_EQ(&SimHost::Current(), &host);
  EXPECT_THROW(SimHost second, HostError);
  EXPECT_EQ(&SimHost::Current(), &host);
}

// The limit belongs to the process, not to the host: a new host does not lift it, and it covers
// both ways of starting. The start count stays at 1, so the refused attempts never reached the
// plug-in's entry.
TEST(CoreHost, PluginStartsOncePerProcess) {
  {
    SimHost host;
    coretest::Start(host);
    EXPECT_EQ(coretest::gStarts, 1);
    try {
      coretest::Start(host);
      ADD_FAILURE() << "a second start was accepted";
    } catch (const HostError& error) {
      EXPECT_NE(std::string(error.what()).find("own process"), std::string::npos);
    }
  }
  SimHost later;  // not even in a later host
  EXPECT_THROW(later.StartPlugin(&coretest::KeepResolver, false), HostError);
  EXPECT_THROW(later.LoadPlugin("/nonexistent/libQuillmark.so"), HostError);
  EXPECT_EQ(coretest::gStarts, 1);
}

TEST(CoreHost, StartsWithoutResolverWhenAsked) {
  SimHost host;
  // A non-null marker that is never called. Finding null afterwards proves that the entry function
  // ran and was handed no resolver, which an already null variable could not show.
  coretest::gResolver = reinterpret_cast<REALResolver>(1);
  host.StartPlugin(&coretest::KeepResolver, false);
  EXPECT_EQ(coretest::gResolver, nullptr);
}

// Both failures must surface as exceptions. For the missing library the message has to contain the
// path that was tried, so that a wrong path can be seen from the test output.
TEST(CoreHost, LoadPluginReportsMissingLibraryAndEntry) {
  SimHost host;
  try {
    host.LoadPlugin("/nonexistent/libQuillmark.so");
    ADD_FAILURE() << "loaded a missing library";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/libQuillmark.so"), std::string::npos);
  }
  // A library without the entry point: the C library itself.
  EXPECT_THROW(host.LoadPlugin("libc.so.6"), std::runtime_error);
}

}  // namespace
