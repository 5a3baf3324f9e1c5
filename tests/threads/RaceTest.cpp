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

TEST(Threads, AllMethodsAtOnceOnADesktopHost) {
  Race(AppKind::Desktop, 200);
}

TEST(Threads, AllMethodsAtOnceOnAConsoleHost) {
  Race(AppKind::Console, 200);
}

}  // namespace
