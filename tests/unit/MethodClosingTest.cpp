// The order in which the methods hand their pictures back to the host, seen through a resolver
// that records the host calls of closing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/HostEntryPoints.h"
#include "operations/Operations.h"
#include "plugin/PluginMain.h"
#include "simhost/SimHost.h"

namespace quillmark {
namespace {

using PictureCall = void (*)(REALpictureStruct);

struct Event {
  std::string call;
  REALpictureStruct picture;
  bool operator==(const Event&) const = default;
};
void PrintTo(const Event& e, std::ostream* os) {
  *os << e.call << "(" << static_cast<void*>(e.picture) << ")";
}

REALResolver gHostResolver = nullptr;
std::vector<Event> gEvents;
PictureCall gUnlockDescription = nullptr, gClearCache = nullptr;

void TracedUnlockDescription(REALpictureStruct p) {
  gEvents.push_back({"unlock", p});
  gUnlockDescription(p);
}
void TracedClearCache(REALpictureStruct p) {
  gEvents.push_back({"clearCache", p});
  gClearCache(p);
}

void* TracingResolver(const char* name) {
  void* found = gHostResolver(name);
  if (found == nullptr) return nullptr;
  if (std::strcmp(name, "unlockPictureDescription") == 0) {
    gUnlockDescription = reinterpret_cast<PictureCall>(found);
    return reinterpret_cast<void*>(&TracedUnlockDescription);
  }
  if (std::strcmp(name, "REALPictureClearCache") == 0) {
    gClearCache = reinterpret_cast<PictureCall>(found);
    return reinterpret_cast<void*>(&TracedClearCache);
  }
  return found;
}

// The plug-in started on the emulated host, its later entry-point lookups traced.
class MethodClosing : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.StartPlugin(&REALPluginMain);
    gHostResolver = host::Resolver();
    host::SetResolver(&TracingResolver);
  }
  void TearDown() override {
    EXPECT_TRUE(host_.Errors().empty());
    EXPECT_TRUE(host_.Audit().empty());
  }
  simhost::Handle Picture(int64_t width, int64_t height) {
    return host_.NewPicture({.width = width, .height = height});
  }
  simhost::SimHost host_{simhost::HostConfig{.version = 2025.01}};
};

// Both readers are closed, the other picture's first, on success and on every failure after
// the receiver was opened.
TEST_F(MethodClosing, ComparisonsCloseOtherThenReceiver) {
  simhost::Handle a = Picture(2, 2), b = Picture(2, 2), wide = Picture(3, 2);
  struct Case {
    const char* what;
    double (*call)(REALpictureStruct, REALpictureStruct);
    simhost::Handle other;
  } cases[] = {
      {"compare", [](REALpictureStruct p, REALpictureStruct o) { return CompareZRV(p, o, 0); }, b},
      {"compare, sizes differ",
       [](REALpictureStruct p, REALpictureStruct o) { return CompareZRV(p, o, 0); }, wide},
      {"brightness",
       [](REALpictureStruct p, REALpictureStruct o) { return CompareBrightnessZRV(p, o, 3, 0); },
       b},
      {"brightness, refused mode",
       [](REALpictureStruct p, REALpictureStruct o) { return CompareBrightnessZRV(p, o, 4, 0); },
       b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gEvents.clear();
    c.call(a, c.other);
    EXPECT_EQ(gEvents, (std::vector<Event>{{"unlock", c.other}, {"unlock", a}}));
  }
  gEvents.clear();
  EXPECT_EQ(CompareZRV(a, nullptr, 0), 1.0);
  EXPECT_EQ(gEvents, (std::vector<Event>{{"unlock", a}}));
  host_.Release(a);
  host_.Release(b);
  host_.Release(wide);
}

// The writer is closed before the reader, its new picture's cache cleared on the way; the
// source's cache never is.
TEST_F(MethodClosing, CopyClosesWriterThenReader) {
  simhost::Handle source = Picture(2, 3);
  gEvents.clear();
  REALpictureStruct copy = GrayScaleZRV(source, 1);
  ASSERT_NE(copy, nullptr);
  // Rendering clears the new picture's cache once, closing it once more.
  EXPECT_EQ(gEvents,
            (std::vector<Event>{
                {"clearCache", copy}, {"unlock", copy}, {"clearCache", copy}, {"unlock", source}}));
  host_.Release(copy);

  // A refused mode releases the new picture; the order stays.
  gEvents.clear();
  EXPECT_EQ(GrayScaleZRV(source, 4), nullptr);
  ASSERT_EQ(gEvents.size(), 3u);
  EXPECT_EQ(gEvents[0].call, "unlock");
  EXPECT_NE(gEvents[0].picture, source);
  EXPECT_EQ(gEvents[1], (Event{"clearCache", gEvents[0].picture}));
  EXPECT_EQ(gEvents[2], (Event{"unlock", source}));
  host_.Release(source);
}

// One editor each: unlocked once; only the one written in place has its cache cleared.
TEST_F(MethodClosing, HashAndInPlaceCloseTheirOneEditorOnce) {
  simhost::Handle p = Picture(2, 3);
  gEvents.clear();
  HashZRV(p);
  EXPECT_EQ(gEvents, (std::vector<Event>{{"unlock", p}}));
  for (RBInteger mode : {RBInteger{0}, RBInteger{4}}) {
    SCOPED_TRACE(mode);
    gEvents.clear();
    GrayScaleInlineZRV(p, mode);
    EXPECT_EQ(gEvents, (std::vector<Event>{{"unlock", p}, {"clearCache", p}}));
  }
  host_.Release(p);
}

}  // namespace
}  // namespace quillmark
