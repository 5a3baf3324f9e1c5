// One host kind in this process: the host, the plug-in loaded into it, the pictures and rows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>

#include "bench/HostCalls.h"
#include "bench/Rounds.h"
#include "bench/Rows.h"
#include "operations/kernels/Kernels.h"

namespace bench {
namespace {

bool HasFlag(int argc, char** argv, const char* name) {
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name, n) == 0 && (argv[i][n] == '=' || argv[i][n] == 0)) return true;
  return false;
}

}  // namespace

int RunHostKind(const std::string& hostKind, int argc, char** argv) {
  // The allocator in a fixed state, as a long-running host's is: freed picture memory stays in
  // the process. Otherwise glibc's moving thresholds let the first rows that release a GD
  // picture (thousands of row blocks) hand it back to the system and fault it in again, and
  // later rows not, so the time of a row would depend on its place in the run.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  simhost::HostConfig config;
  config.version = 2025.01;
  config.app = hostKind == "console" ? simhost::AppKind::Console : simhost::AppKind::Desktop;
  config.desktopAlphaInfo = 2;
  const std::string kind = hostKind == "console" ? "GD" : "Desktop";
  try {
    simhost::SimHost host(config);
    const char* plugin = std::getenv("QUILLMARK_BENCH_PLUGIN");
    LoadRecordedPlugin(host, plugin ? plugin : QUILLMARK_PLUGIN_PATH);
    const PluginMethods methods = FindMethods(host.registry());

    // The pictures live as long as the rows that point at them. A large picture, with the
    // hard inputs beside it; one that fits in the caches; small ones, where rows cost.
    std::list<PictureSet> sets;
    uint64_t seed = 20250101;
    for (auto [w, h] : {std::pair<int64_t, int64_t>{3840, 2160}, {1024, 1024}}) {
      PictureSet& set = sets.emplace_back(MakePictureSet(host, w, h, seed++));
      if (w == 3840) MakeHardPictures(host, set, QUILLMARK_BENCH_PHOTO, seed++);
      RegisterLimitRows(set, kind);
      RegisterMethodRows(host, methods, set, kind);
      RegisterReferenceRows(set, kind);
      RegisterPeerRows(set, kind);
    }
    PictureSet& wide = sets.emplace_back(MakePictureSet(host, 4096, 1, seed++));
    for (auto [w, h] : {std::pair<int64_t, int64_t>{64, 64}, {1, 4096}}) {
      PictureSet& set = sets.emplace_back(MakePictureSet(host, w, h, seed++));
      RegisterLimitRows(set, kind);
      RegisterMethodRows(host, methods, set, kind, w == 1 ? &wide : nullptr);
    }
    RegisterLimitRows(wide, kind);
    RegisterMethodRows(host, methods, wide, kind);
    // The fixed cost of a call: one pixel.
    PictureSet& one = sets.emplace_back(MakePictureSet(host, 1, 1, seed++));
    RegisterMethodRows(host, methods, one, kind);
    if (kind == "Desktop") RegisterOverheadRows(host, methods);

    benchmark::AddCustomContext("quillmark_kernels", quillmark::Kernels().name);
    benchmark::AddCustomContext("limit_isa", LimitIsa());

    // Defaults that the command line may override: one repetition (the ratios are medians of
    // rounds already), 0.5 s of rounds a row.
    // The rows time their own rounds for the minimum time; the library runs each once.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
      if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0)
        SetRoundSeconds(std::atof(argv[i] + 21));
      else
        args.push_back(argv[i]);
    }
    std::string reps = "--benchmark_repetitions=1",
                only = "--benchmark_report_aggregates_only=true";
    if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(reps.data());
    if (!HasFlag(argc, argv, "--benchmark_report_aggregates_only") &&
        !HasFlag(argc, argv, "--benchmark_display_aggregates_only"))
      args.push_back(only.data());
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& error : host.Errors()) std::cerr << "host error: " << error << "\n";
    return host.Errors().empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "quillmark-bench (" << hostKind << "): " << e.what() << "\n";
    return 1;
  }
}

}  // namespace bench
