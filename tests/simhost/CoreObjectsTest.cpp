// References: counted through the plug-in's entry points and the host's own calls; misuse is
// recorded as a host error, never a crash; the audit names what is still held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "CoreTestSupport.h"

using namespace simhost;
using testing::HasSubstr;

namespace {

// Follows one reference count per object through two doors, the plug-in's lock and unlock entry
// points and the host's Retain and Release, and checks what the host records when they are
// misused. Errors() holds misuse in the order it happened; Audit() adds what is held at the moment
// it is asked, so it becomes empty again once the last reference or lock is given back, unless
// errors were recorded. Objects are named in messages by number, in order of creation. The fixture
// starts the plug-in for each test, which a process permits once.
class CoreObjects : public testing::Test {
 protected:
  void SetUp() override { coretest::Start(host_); }
  SimHost host_;
};

// The count goes 1 on creation, 2 after Lock, 3 after Retain, then down to 1, whichever side gives
// the reference back. The last Unlock frees the picture, and asking for the count of a freed
// picture gives 0.
TEST_F(CoreObjects, LockAndUnlockCountReferencesAndTheLastFrees) {
  REALobject picture = coretest::NewInstance();
  coretest::Lock(picture);
  host_.Retain(picture);
  EXPECT_EQ(host_.RefCount(picture), 3);
  coretest::Unlock(picture);
  host_.Release(picture);
  EXPECT_EQ(host_.RefCount(picture), 1);
  coretest::Unlock(picture);
  EXPECT_EQ(host_.RefCount(picture), 0);
  EXPECT_TRUE(host_.Errors().empty());
  EXPECT_TRUE(host_.Audit().empty());
}

// The first Unlock is correct and the three calls after it are not, hence three errors. The host
// still knows the freed picture by its number, so it can tell a late touch from an unknown handle.
TEST_F(CoreObjects, OverReleaseAndLateTouchAreErrorsNotCrashes) {
  REALobject picture = coretest::NewInstance();
  coretest::Unlock(picture);  // freed now
  coretest::Unlock(picture);  // one release too many
  coretest::Lock(picture);    // touched after it was freed
  host_.Release(picture);
  EXPECT_EQ(host_.RefCount(picture), 0);
  auto errors = host_.Errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_THAT(errors[0], HasSubstr("REALUnlockObject: picture #1"));
  EXPECT_THAT(errors[0], HasSubstr("released more often than referenced"));
  EXPECT_THAT(errors[1], HasSubstr("REALLockObject: picture #1"));
  EXPECT_THAT(errors[1], HasSubstr("after it was freed"));
  EXPECT_THAT(errors[2], HasSubstr("Release: picture #1"));
  EXPECT_EQ(host_.Audit(), errors);  // nothing held any more
}

TEST_F(CoreObjects, NilAndUnknownHandlesAreErrors) {
  int notAnObject = 0;
  // The address of a local variable stands for a pointer that the host never made. The value is
  // checked at the end to show that nothing was written through it.
  auto* stray = reinterpret_cast<REALobject>(&notAnObject);
  coretest::Lock(nullptr);
  coretest::Unlock(nullptr);
  coretest::Lock(stray);
  coretest::Unlock(stray);
  auto errors = host_.Errors();
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_THAT(errors[0], HasSubstr("REALLockObject: nil object"));
  EXPECT_THAT(errors[1], HasSubstr("REALUnlockObject: nil object"));
  EXPECT_THAT(errors[2], HasSubstr("REALLockObject: unknown object"));
  EXPECT_THAT(errors[3], HasSubstr("REALUnlockObject: unknown object"));
  EXPECT_EQ(notAnObject, 0);
}

// An object gets one audit line however many references are left: the second picture has two, from
// creation and Lock, so the line says "refs 2" and two releases are needed to clear it.
TEST_F(CoreObjects, AuditListsEveryLeakedReference) {
  REALobject first = coretest::NewInstance();
  REALobject second = coretest::NewInstance();
  coretest::Lock(second);
  host_.Release(first);
  auto audit = host_.Audit();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_THAT(audit[0], HasSubstr("leaked reference: picture #2"));
  EXPECT_THAT(audit[0], HasSubstr("refs 2"));
  host_.Release(second);
  host_.Release(second);
  EXPECT_TRUE(host_.Audit().empty());
}

TEST_F(CoreObjects, AuditListsEveryLockStillHeld) {
  PictureSpec spec;
  spec.width = 4;
  spec.height = 2;
  Handle picture = host_.NewPicture(spec);
  using LockFn = RBBoolean(REALpictureStruct, REALpictureDescription*, uint32_t);
  REALpictureDescription description{};
  ASSERT_TRUE(coretest::EntryPoint<LockFn>("REALLockPictureDescription")(picture, &description,
                                                                         pictureCGBitmapContext));
  auto audit = host_.Audit();
  // The held picture and its held lock are separate findings, references first, so giving back
  // only one of them would leave a line in the audit.
  ASSERT_EQ(audit.size(), 2u) << testing::PrintToString(audit);
  EXPECT_THAT(audit[0], testing::StartsWith("leaked reference: picture #1 (4x2"));
  EXPECT_THAT(audit[1], testing::StartsWith("unbalanced lock: picture #1 (4x2"));
  EXPECT_THAT(audit[1], testing::EndsWith(" locks 1"));
  coretest::EntryPoint<void(REALpictureStruct)>("unlockPictureDescription")(picture);
  host_.Release(picture);
  EXPECT_TRUE(host_.Audit().empty()) << testing::PrintToString(host_.Audit());
}

// Objects the test leaves referenced are freed with the host (no leak under LeakSanitizer).
TEST_F(CoreObjects, HostGoesWithObjectsStillReferenced) {
  coretest::NewInstance();
  EXPECT_EQ(host_.Audit().size(), 1u);
}

// The test's own reference keeps the count at 1 or more while the threads run, so no Unlock can
// free the picture. A lost update in any of the 16000 pairs would leave a different count.
TEST(CoreThreads, EntryPointsMayBeCalledFromManyThreads) {
  SimHost host;
  coretest::Start(host);
  REALobject picture = coretest::NewInstance();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([picture] {
      for (int i = 0; i < 2000; ++i) {
        coretest::Lock(picture);
        coretest::Unlock(picture);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(host.RefCount(picture), 1);
  // Lock asks the resolver on each call, so this also shows that the look-up counter loses nothing
  // between threads.
  EXPECT_EQ(host.LookupCount("REALLockObject"), 8 * 2000);
  host.Release(picture);
  EXPECT_TRUE(host.Audit().empty());
}

// Text() gives everything since the capture began, not just what is new since the last reading,
// and may be read while capturing goes on. A later capture starts empty, without the text of an
// earlier one.
TEST(CoreStderr, CapturesWhatIsWrittenWhileAlive) {
  std::fprintf(stderr, "before\n");
  std::string text;
  {
    StderrCapture capture;
    std::fprintf(stderr, "first ");
    EXPECT_EQ(capture.Text(), "first ");
    std::fprintf(stderr, "%s\n", "second");
    text = capture.Text();
  }
  EXPECT_EQ(text, "first second\n");
  StderrCapture again;
  std::fprintf(stderr, "after\n");
  EXPECT_EQ(again.Text(), "after\n");
}

}  // namespace
