// Calls each of the plug-in's methods once per mode and input on the benchmark's pictures (its
// noise and its hard inputs, 3840 pixels wide, fewer rows), each call between two marker calls
// that tools/count/CountPlugin.c, loaded into qemu, counts the plug-in's instructions between.
// Prints one line per counted call: "<row> <pixels>"; lines starting with '#' say what ran.
// --tables prints the tables this CPU runs instead, best first.
#include <link.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench/Pictures.h"
#include "host/HostRecords.h"
#include "operations/kernels/KernelFamily.h"
#include "operations/kernels/Kernels.h"
#include "simhost/SimHost.h"

// The markers. The counter reads the range from the addresses of begin's two byte loads.
extern "C" [[gnu::noinline]] void quillmark_count_begin(const volatile uint8_t* lo,
                                                        const volatile uint8_t* hi) {
  (void)*lo;
  (void)*hi;
}
// The empty asm counts as a side effect, so the compiler cannot drop calls to this otherwise empty
// function. Its memory clobber also keeps memory accesses from being moved across the marker.
extern "C" [[gnu::noinline]] void quillmark_count_end() {
  __asm__ volatile("" ::: "memory");
}

namespace {

constexpr int64_t kWidth = 3840;
constexpr int64_t kHeight = 128;  // the photograph's tile whole
constexpr RBInteger kCompareThreshold = 100;
constexpr RBInteger kBrightnessThreshold = 4;

// The casts that fill these pointers are unchecked, so each signature must match the function the
// plug-in registers under that name. The pointers lead into the plug-in's code and are valid only
// while it is loaded.
struct Methods {
  uint32_t (*hash)(REALpictureStruct) = nullptr;
  REALpictureStruct (*greyCopy)(REALpictureStruct, RBInteger) = nullptr;
  RBBoolean (*greyInPlace)(REALpictureStruct, RBInteger) = nullptr;
  double (*compare)(REALpictureStruct, REALpictureStruct, RBInteger) = nullptr;
  double (*brightness)(REALpictureStruct, REALpictureStruct, RBInteger, RBInteger) = nullptr;
};

// Matches by name, so the order of registration does not matter. A name that is missing leaves its
// pointer null, and the check at the end turns that into an exception.
Methods Find(const simhost::Registry& registry) {
  Methods m;
  for (const simhost::RegisteredMethod& method : registry.methods) {
    void* f = method.function;
    if (method.name == "HashZRV") m.hash = reinterpret_cast<decltype(m.hash)>(f);
    if (method.name == "GrayScaleZRV") m.greyCopy = reinterpret_cast<decltype(m.greyCopy)>(f);
    if (method.name == "GrayScale2ZRV")
      m.greyInPlace = reinterpret_cast<decltype(m.greyInPlace)>(f);
    if (method.name == "CompareZRV") m.compare = reinterpret_cast<decltype(m.compare)>(f);
    if (method.name == "CompareBrightnessZRV")
      m.brightness = reinterpret_cast<decltype(m.brightness)>(f);
  }
  if (!m.hash || !m.greyCopy || !m.greyInPlace || !m.compare || !m.brightness)
    throw std::runtime_error("the plug-in did not register all five picture methods");
  return m;
}

// The executable segments of the loaded plug-in.
struct Range {
  // Starts inside out, so the first segment sets both ends. A hi of 0 afterwards means that
  // nothing was found.
  uintptr_t lo = UINTPTR_MAX, hi = 0;
};
// Sees only objects that are already loaded, so it must run after LoadPlugin. Segments merge into
// one span: 0x1000-0x3000 and 0x5000-0x6000 give 0x1000-0x6000, with the gap included.
Range PluginCode() {
  Range range;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libQuillmark") == nullptr)
          return 0;
        Range& r = *static_cast<Range*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          // Segment addresses are relative to where the library was loaded, so its base is added.
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (start < r.lo) r.lo = start;
          if (start + ph.p_memsz > r.hi) r.hi = start + ph.p_memsz;
        }
        return 0;
      },
      &range);
  if (range.hi == 0) throw std::runtime_error("the plug-in's code was not found");
  return range;
}

// The target needs at least as many rows as the source, each at least as long, because the sizes
// are taken from the source alone.
void CopyRows(const bench::Rows& from, const bench::Rows& to) {
  for (size_t y = 0; y < from.rows.size(); ++y)
    std::memcpy(to.rows[y], from.rows[y], size_t(from.rowLength));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--tables") == 0) {
    for (const quillmark::FamilyKernelTable& t : quillmark::FamilyKernelTables())
      if (t.runsHere()) std::printf("%s ", t.name);
    // Printed without a check and last, as the fallback after the tables that this CPU runs.
    std::printf("scalar\n");
    return 0;
  }
  // Blocks below 32 MiB come from the heap, and up to 1 GiB of freed memory at its top is kept, so
  // the counted pass can reuse what the first pass freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  try {
    simhost::HostConfig config;
    config.app = simhost::AppKind::Desktop;
    config.desktopAlphaInfo = 2;
    simhost::SimHost host(config);
    host.LoadPlugin(QUILLMARK_PLUGIN_PATH);
    const Methods m = Find(host.registry());
    const Range code = PluginCode();
    // The benchmark's seeds: the rows are the first rows of its 3840 x 2160 pictures.
    bench::PictureSet set = bench::MakePictureSet(host, kWidth, kHeight, 20250101);
    bench::MakeHardPictures(host, set, QUILLMARK_COUNT_PHOTO, 20250102);
    // Refers into set, which has to outlive the calls below.
    const bench::HardPictures& hard = set.hard;

    std::printf("# kernels %s\n# pixels %lld\n", quillmark::Kernels().name,
                static_cast<long long>(set.pixels()));
    bool ok = true;
    // Each call once uncounted (first-use work), then once counted.
    auto count = [&](const std::string& row, const std::function<bool()>& call,
                     const std::function<void()>& before = {}) {
      for (int pass = 0; pass < 2; ++pass) {
        // Runs before both passes, because a grey conversion in place destroys its input. It stays
        // ahead of the begin marker and so is not counted.
        if (before) before();
        if (pass == 1) {
          std::printf("%s %lld\n", row.c_str(), static_cast<long long>(set.pixels()));
          // Flushed so that the row's name is out before the counting starts, and so that no
          // printing falls between the markers.
          std::fflush(stdout);
          quillmark_count_begin(reinterpret_cast<const uint8_t*>(code.lo),
                                reinterpret_cast<const uint8_t*>(code.hi));
        }
        const bool done = call();
        // Comes before the result is checked, which keeps the error output outside the counted
        // stretch.
        if (pass == 1) quillmark_count_end();
        if (!done) {
          std::fprintf(stderr, "quillmark-count: %s failed\n", row.c_str());
          ok = false;
        }
      }
    };
    // The handle is captured by value, since the parameter is gone by the time the inner lambda
    // runs. A hash of 0 counts as a failed call.
    auto hashOf = [&](simhost::Handle a) { return [&, a] { return m.hash(a) != 0; }; };
    // Returns the call together with the step that refills set.grey, so the source rows themselves
    // stay untouched.
    auto inPlace = [&](int mode, const bench::Rows& input) {
      return std::pair<std::function<bool()>, std::function<void()>>{
          [&, mode] { return m.greyInPlace(set.grey, mode) != 0; },
          [&] { CopyRows(input, set.rowsGrey); }};
    };
    auto copyOf = [&](int mode, simhost::Handle from) {
      return [&, mode, from] {
        simhost::Handle copy = m.greyCopy(from, mode);
        if (copy == nullptr) return false;
        // Released in each pass, so that copies do not pile up over the run.
        host.Release(copy);
        return true;
      };
    };
    auto brightness = [&](int mode, simhost::Handle a, simhost::Handle b) {
      return [&, mode, a, b] {
        const double f = m.brightness(a, b, mode, kBrightnessThreshold);
        // Accepts 0 but not 1. NaN fails as well, because both comparisons are then false.
        return f >= 0.0 && f < 1.0;
      };
    };

    count("Hash/noise", hashOf(set.a));
    for (int mode = 0; mode < quillmark::kModes; ++mode) {
      const std::string md = std::to_string(mode);
      for (auto [input, rows] : {std::pair<const char*, const bench::Rows*>{"noise", &set.rowsA},
                                 {"Runs", &hard.rowsRuns},
                                 {"Photo", &hard.rowsPhoto}}) {
        auto [call, before] = inPlace(mode, *rows);
        count("GrayInPlace/" + md + "/" + input, call, before);
      }
      count("GrayCopy/" + md + "/noise", copyOf(mode, set.a));
      count("GrayCopy/" + md + "/Runs", copyOf(mode, hard.runs));
    }
    count("Compare/noise", [&] {
      const double f = m.compare(set.a, set.b, kCompareThreshold);
      // Stricter than the brightness check: the two noise pictures differ, so a result of exactly
      // 0 is a failure.
      return f > 0.0 && f < 1.0;
    });
    // Each mode adds three rows here and five in the loop above. With the hash and the plain
    // comparison, a full run prints 2 + 8 * kModes rows.
    for (int mode = 0; mode < quillmark::kModes; ++mode) {
      const std::string md = std::to_string(mode);
      count("Brightness/" + md + "/noise", brightness(mode, set.a, set.b));
      count("Brightness/" + md + "/Shifted", brightness(mode, hard.shiftedA, hard.shiftedB));
      count("Brightness/" + md + "/Photo", brightness(mode, hard.photo, hard.photoJpeg));
    }
    // Errors the host noted during the calls make the run fail even when each call returned a
    // plausible result. The rows are printed by then, so the exit code has to be checked too.
    for (const std::string& error : host.Errors()) {
      std::fprintf(stderr, "host error: %s\n", error.c_str());
      ok = false;
    }
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmark-count: %s\n", e.what());
    return 1;
  }
}
