// All five methods from eight threads at once, each on pictures of its own, from the first call
// of the process on: the entry-point caches and the application check are filled while the
// threads race. Run under ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "simhost/SimHost.h"
#include "tests/support/TestPictures.h"

namespace {

using simhost::AppKind;
using simhost::Handle;
using simhost::HostConfig;
using simhost::PictureSpec;
using simhost::Rgba;
using simhost::SimHost;

constexpr int kThreads = 8;

struct Work {
  Handle picture, twin, scratch;  // twin: same pixels; scratch: turned grey in place
  uint32_t hash;
  int64_t width, height;
};

void Race(AppKind app, int rounds) {
  SimHost host(HostConfig{.app = app});
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);  // REALPluginMain in the main thread; no method yet

  std::vector<Work> work;
  for (int t = 0; t < kThreads; ++t) {
    int64_t w = 17 + t, h = 9 + 2 * t;
    Work item{testpictures::Noise(host, w, h, 100 + t, t % 2 == 1),
              testpictures::Noise(host, w, h, 100 + t, false),
              testpictures::Noise(host, w, h, 200 + t, false),
              0,
              w,
              h};
    item.hash = testpictures::BlueCrc(host, item.picture);
    work.push_back(item);
  }

  std::barrier start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::string> messages(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Work& item = work[size_t(t)];
      auto fail = [&](const std::string& what) {
        if (messages[size_t(t)].empty()) messages[size_t(t)] = what;
        ++failures;
      };
      start.arrive_and_wait();
      for (int round = 0; round < rounds; ++round) {
        // Each thread starts with another method, so that every first lookup races.
        for (int k = 0; k < 5; ++k) {
          switch ((t + k) % 5) {
            case 0:
              if (std::get<uint32_t>(host.Call("HashZRV", {item.picture})) != item.hash)
                fail("hash");
              break;
            case 1: {
              Handle grey =
                  std::get<Handle>(host.Call("GrayScaleZRV", {item.picture, int64_t{t % 4}}));
              if (!grey)
                fail("grey copy nil");
              else
                host.Release(grey);
              break;
            }
            case 2:
              if (!std::get<bool>(host.Call("GrayScale2ZRV", {item.scratch, int64_t{t % 4}})))
                fail("in-place grey false");
              break;
            case 3:
              if (std::get<double>(
                      host.Call("CompareZRV", {item.picture, item.twin, int64_t{0}})) != 0.0)
                fail("compare with twin not 0");
              break;
            default:
              if (std::get<double>(
                      host.Call("CompareBrightnessZRV",
                                {item.picture, item.twin, int64_t{t % 4}, int64_t{0}})) != 0.0)
                fail("brightness with twin not 0");
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(messages[size_t(t)].empty()) << "thread " << t << ": " << messages[size_t(t)];
  EXPECT_EQ(failures.load(), 0);

  for (const Work& item : work)
    for (Handle p : {item.picture, item.twin, item.scratch}) host.Release(p);
  std::string audit;
  for (const auto& line : host.Audit()) audit += line + "\n";
  EXPECT_TRUE(audit.empty()) << audit;
  std::printf("race: %d threads x %d rounds x 5 methods = %d calls\n", kThreads, rounds,
              kThreads * rounds * 5);
}

// The host holds the first callers of every entry point in its resolver until all threads have
// asked, so every first use of every cache overlaps, on every run and whatever the timing. All
// threads make the same calls on pictures alike, so that each asks for the same names.
void FirstUsesOverlap(AppKind app) {
  SimHost host(HostConfig{.app = app});
  host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
  const std::vector<std::string> names = {"REALLockObject",
                                          "REALUnlockObject",
                                          "REALLockPictureDescription",
                                          "unlockPictureDescription",
                                          "REALPictureClearCache",
                                          "REALGetPropValueBool",
                                          "REALGetPropValueInteger",
                                          "PluginPictureGetType",
                                          "pluginObjectType",
                                          "newPicture"};
  std::vector<int> before;
  for (const auto& name : names) before.push_back(host.LookupCount(name));

  std::vector<Work> work;
  for (int t = 0; t < kThreads; ++t) {
    Work item{testpictures::Noise(host, 19, 7, 300 + t, false),
              testpictures::Noise(host, 19, 7, 300 + t, false),
              testpictures::Noise(host, 19, 7, 400 + t, false),
              0,
              19,
              7};
    item.hash = testpictures::BlueCrc(host, item.picture);
    work.push_back(item);
  }
  host.HoldLookups(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Work& item = work[size_t(t)];
      std::string& failed = failures[size_t(t)];
      for (int round = 0; round < 3; ++round) {
        if (std::get<uint32_t>(host.Call("HashZRV", {item.picture})) != item.hash) failed = "hash";
        Handle grey = std::get<Handle>(host.Call("GrayScaleZRV", {item.picture, int64_t{2}}));
        if (grey == nullptr) failed = "grey copy nil";
        if (grey != nullptr) host.Release(grey);
        if (!std::get<bool>(host.Call("GrayScale2ZRV", {item.scratch, int64_t{1}})))
          failed = "in-place grey false";
        if (std::get<double>(host.Call("CompareZRV", {item.picture, item.twin, int64_t{0}})) != 0)
          failed = "compare with twin not 0";
        if (std::get<double>(host.Call("CompareBrightnessZRV",
                                       {item.picture, item.twin, int64_t{3}, int64_t{0}})) != 0)
          failed = "brightness with twin not 0";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  host.HoldLookups(0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[size_t(t)], "") << "thread " << t;
  // Each thread asked once for each name, before any of them had an answer to keep.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(host.LookupCount(names[i]) - before[i], kThreads) << names[i];
  }
  for (const Work& item : work)
    for (Handle p : {item.picture, item.twin, item.scratch}) host.Release(p);
  EXPECT_TRUE(host.Audit().empty());
}

TEST(Threads, FirstUsesOverlapOnADesktopHost) {
  FirstUsesOverlap(AppKind::Desktop);
}

TEST(Threads, FirstUsesOverlapOnAConsoleHost) {
  FirstUsesOverlap(AppKind::Console);
}

TEST(Threads, AllMethodsAtOnceOnADesktopHost) {
  Race(AppKind::Desktop, 200);
}

TEST(Threads, AllMethodsAtOnceOnAConsoleHost) {
  Race(AppKind::Console, 200);
}

}  // namespace
