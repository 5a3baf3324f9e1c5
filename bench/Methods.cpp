// Limits, the plug-in's five methods and their scalar references, on the same pictures.
#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>

#include "bench/Rows.h"
#include "operations/kernels/Kernels.h"

namespace bench {
namespace {

using quillmark::KernelTable;
using quillmark::kModes;

benchmark::TimeUnit UnitFor(const PictureSet& set) {
  return set.pixels() >= 4'000'000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
}

benchmark::internal::Benchmark* Configure(benchmark::internal::Benchmark* b,
                                          const PictureSet& set) {
  return b->UseRealTime()->Unit(UnitFor(set));
}

std::string Name(const std::string& row, const std::string& kind, const PictureSet& set) {
  return row + "/" + kind + "/" + set.size;
}

// The scalar forms, row by row over the pictures' memory.
uint32_t ReferenceHash(const KernelTable& k, const PictureSet& set) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t* row : set.rowsA.rows) crc = k.hashRow[set.group](crc, row, set.width);
  return crc ^ 0xFFFFFFFFu;
}

void ReferenceGreyInPlace(const KernelTable& k, const PictureSet& set, int mode) {
  for (uint8_t* row : set.rowsGrey.rows) k.greyInPlace[set.group][mode](row, set.width);
}

void ReferenceGreyCopy(const KernelTable& k, const PictureSet& set, int mode) {
  for (size_t y = 0; y < set.rowsA.rows.size(); ++y)
    k.greyCopy[set.group][set.group][mode](set.rowsA.rows[y], set.rowsCopy.rows[y], set.width);
}

double ReferenceCompare(const KernelTable& k, const PictureSet& set) {
  int64_t count = 0;
  for (size_t y = 0; y < set.rowsA.rows.size(); ++y)
    count += k.countColourDiff[set.group](set.rowsA.rows[y], set.rowsB.rows[y], set.width,
                                          kCompareThreshold);
  return count == 0 ? 0.0 : double(count) / double(set.pixels());
}

double ReferenceBrightness(const KernelTable& k, const PictureSet& set, int mode) {
  int64_t count = 0;
  for (size_t y = 0; y < set.rowsA.rows.size(); ++y)
    count += k.countBrightnessDiff[set.group][mode](set.rowsA.rows[y], set.rowsB.rows[y], set.width,
                                                    kBrightnessThreshold);
  return count == 0 ? 0.0 : double(count) / double(set.pixels());
}

void RestoreGrey(PictureSet& set) {
  for (size_t y = 0; y < set.rowsA.rows.size(); ++y)
    std::memcpy(set.rowsGrey.rows[y], set.rowsA.rows[y], size_t(set.rowsA.rowLength));
}

bool SameRows(const Rows& x, const Rows& y) {
  for (size_t r = 0; r < x.rows.size(); ++r)
    if (std::memcmp(x.rows[r], y.rows[r], size_t(x.rowLength)) != 0) return false;
  return true;
}

Rows RowsOf(simhost::SimHost& host, simhost::Handle picture) {
  simhost::PictureInfo info = host.Info(picture);
  Rows rows;
  rows.rowLength = info.width * 4;
  for (int64_t y = 0; y < info.height; ++y) rows.rows.push_back(host.RowAddress(picture, y));
  return rows;
}

// What disagrees between the plug-in and the scalar reference, by row name; empty when all agree.
struct Disagreements {
  std::string hash, compare, greyInPlace[kModes], greyInPlaceGrey[kModes], greyCopy[kModes],
      brightness[kModes];
};

Disagreements Check(simhost::SimHost& host, const PluginMethods& m, PictureSet& set) {
  const KernelTable& k = quillmark::ScalarKernels();
  Disagreements d;
  if (m.hash(set.a) != ReferenceHash(k, set)) d.hash = "hash differs from the scalar reference";
  if (m.compare(set.a, set.b, kCompareThreshold) != ReferenceCompare(k, set))
    d.compare = "result differs from the scalar reference";
  for (int mode = 0; mode < kModes; ++mode) {
    if (m.brightness(set.a, set.b, mode, kBrightnessThreshold) != ReferenceBrightness(k, set, mode))
      d.brightness[mode] = "result differs from the scalar reference";
    ReferenceGreyCopy(k, set, mode);  // the expected bytes, in set.copy
    RestoreGrey(set);
    if (!m.greyInPlace(set.grey, mode) || !SameRows(set.rowsGrey, set.rowsCopy))
      d.greyInPlace[mode] = "pixels differ from the scalar reference";
    simhost::Handle copy = m.greyCopy(set.a, mode);
    if (copy == nullptr) {
      d.greyCopy[mode] = "no picture returned";
    } else {
      if (!SameRows(RowsOf(host, copy), set.rowsCopy))
        d.greyCopy[mode] = "pixels differ from the scalar reference";
      host.Release(copy);
    }
    for (size_t y = 0; y < set.rowsA.rows.size(); ++y) {
      std::memcpy(set.rowsGrey.rows[y], set.rowsGreyInput.rows[y], size_t(set.rowsA.rowLength));
      k.greyCopy[set.group][set.group][mode](set.rowsGreyInput.rows[y], set.rowsCopy.rows[y],
                                             set.width);
    }
    if (!m.greyInPlace(set.grey, mode) || !SameRows(set.rowsGrey, set.rowsCopy))
      d.greyInPlaceGrey[mode] = "pixels differ from the scalar reference";
  }
  RestoreGrey(set);
  return d;
}

void SetBytes(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// Registers a row that skips with `error` when it is not empty.
template <class Body>
void Row(const std::string& name, const PictureSet& set, const std::string& error, int64_t bytes,
         Body body) {
  Configure(benchmark::RegisterBenchmark(name.c_str(),
                                         [error, bytes, body](benchmark::State& state) {
                                           if (!error.empty()) {
                                             state.SkipWithError(error.c_str());
                                             return;
                                           }
                                           for (auto _ : state) body();
                                           SetBytes(state, bytes);
                                         }),
            set);
}

// A row that rewrites set.grey in place: before each iteration, untimed, set.grey gets the
// pixels of `input` again through non-temporal stores, so every iteration starts from the same
// pixels and the same (cold) caches. The in-place limit runs the same way.
template <class Body>
void InPlaceRow(const std::string& name, PictureSet& set, const std::string& error,
                const Rows& input, Body body) {
  PictureSet* s = &set;
  const Rows* from = &input;
  Configure(benchmark::RegisterBenchmark(name.c_str(),
                                         [error, s, from, body](benchmark::State& state) {
                                           if (!error.empty()) {
                                             state.SkipWithError(error.c_str());
                                             return;
                                           }
                                           for (auto _ : state) {
                                             state.PauseTiming();
                                             StreamRows(*from, s->rowsGrey);
                                             state.ResumeTiming();
                                             body();
                                           }
                                           SetBytes(state, 2 * s->bytes());
                                         }),
            set);
}

}  // namespace

PluginMethods FindMethods(const simhost::Registry& registry) {
  PluginMethods m;
  for (const simhost::RegisteredMethod& method : registry.methods) {
    if (method.name == "HashZRV") m.hash = reinterpret_cast<decltype(m.hash)>(method.function);
    if (method.name == "GrayScaleZRV")
      m.greyCopy = reinterpret_cast<decltype(m.greyCopy)>(method.function);
    if (method.name == "GrayScale2ZRV")
      m.greyInPlace = reinterpret_cast<decltype(m.greyInPlace)>(method.function);
    if (method.name == "CompareZRV")
      m.compare = reinterpret_cast<decltype(m.compare)>(method.function);
    if (method.name == "CompareBrightnessZRV")
      m.brightness = reinterpret_cast<decltype(m.brightness)>(method.function);
  }
  if (!m.hash || !m.greyCopy || !m.greyInPlace || !m.compare || !m.brightness)
    throw std::runtime_error("the plug-in did not register all five picture methods");
  return m;
}

void RegisterLimitRows(PictureSet& set, const std::string& kind) {
  PictureSet* s = &set;
  Row(Name("Limit/Read", kind, set), set, "", set.bytes(),
      [s] { benchmark::DoNotOptimize(LimitRead(s->rowsA)); });
  InPlaceRow(Name("Limit/InPlace", kind, set), set, "", set.rowsA, [s] {
    LimitInPlace(s->rowsGrey);
    benchmark::ClobberMemory();
  });
  Row(Name("Limit/ReadTwo", kind, set), set, "", 2 * set.bytes(),
      [s] { benchmark::DoNotOptimize(LimitReadTwo(s->rowsA, s->rowsB)); });
  Row(Name("Limit/Copy", kind, set), set, "", 2 * set.bytes(), [s] {
    LimitCopy(s->rowsA, s->rowsCopy);
    benchmark::ClobberMemory();
  });
}

void RegisterMethodRows(simhost::SimHost& host, const PluginMethods& methods, PictureSet& set,
                        const std::string& kind) {
  const Disagreements d = Check(host, methods, set);
  PictureSet* s = &set;
  const PluginMethods m = methods;
  simhost::SimHost* h = &host;
  Row(Name("Hash", kind, set), set, d.hash, set.bytes(),
      [s, m] { benchmark::DoNotOptimize(m.hash(s->a)); });
  for (int mode = 0; mode < kModes; ++mode) {
    const std::string suffix = std::to_string(mode);
    // On the colour noise, and on a picture that is grey already.
    InPlaceRow(Name("GrayInPlace/" + suffix, kind, set), set, d.greyInPlace[mode], set.rowsA,
               [s, m, mode] { benchmark::DoNotOptimize(m.greyInPlace(s->grey, mode)); });
    InPlaceRow(Name("GrayInPlaceGrey/" + suffix, kind, set), set, d.greyInPlaceGrey[mode],
               set.rowsGreyInput,
               [s, m, mode] { benchmark::DoNotOptimize(m.greyInPlace(s->grey, mode)); });
    // The new picture is made and released in every iteration, as a host program would.
    Row(Name("GrayCopy/" + suffix, kind, set), set, d.greyCopy[mode], 2 * set.bytes(),
        [s, m, h, mode] {
          simhost::Handle copy = m.greyCopy(s->a, mode);
          benchmark::DoNotOptimize(copy);
          h->Release(copy);
        });
  }
  // What the host spends making and releasing a picture of this size: part of every GrayCopy.
  Row(Name("Host/NewPicture", kind, set), set, "", set.bytes(), [s, h] {
    simhost::PictureSpec spec;
    spec.width = s->width;
    spec.height = s->height;
    simhost::Handle made = h->NewPicture(spec);
    benchmark::DoNotOptimize(made);
    h->Release(made);
  });
  Row(Name("Compare", kind, set), set, d.compare, 2 * set.bytes(),
      [s, m] { benchmark::DoNotOptimize(m.compare(s->a, s->b, kCompareThreshold)); });
  for (int mode = 0; mode < kModes; ++mode)
    Row(Name("Brightness/" + std::to_string(mode), kind, set), set, d.brightness[mode],
        2 * set.bytes(), [s, m, mode] {
          benchmark::DoNotOptimize(m.brightness(s->a, s->b, mode, kBrightnessThreshold));
        });
}

void RegisterReferenceRows(PictureSet& set, const std::string& kind) {
  PictureSet* s = &set;
  const KernelTable* k = &quillmark::ScalarKernels();
  Row(Name("Reference/Hash", kind, set), set, "", set.bytes(),
      [s, k] { benchmark::DoNotOptimize(ReferenceHash(*k, *s)); });
  for (int mode = 0; mode < kModes; ++mode) {
    const std::string suffix = std::to_string(mode);
    InPlaceRow(Name("Reference/GrayInPlace/" + suffix, kind, set), set, "", set.rowsA,
               [s, k, mode] {
                 ReferenceGreyInPlace(*k, *s, mode);
                 benchmark::ClobberMemory();
               });
    // Into a picture made beforehand: the pixel loop alone.
    Row(Name("Reference/GrayCopy/" + suffix, kind, set), set, "", 2 * set.bytes(), [s, k, mode] {
      ReferenceGreyCopy(*k, *s, mode);
      benchmark::ClobberMemory();
    });
  }
  Row(Name("Reference/Compare", kind, set), set, "", 2 * set.bytes(),
      [s, k] { benchmark::DoNotOptimize(ReferenceCompare(*k, *s)); });
  for (int mode = 0; mode < kModes; ++mode)
    Row(Name("Reference/Brightness/" + std::to_string(mode), kind, set), set, "", 2 * set.bytes(),
        [s, k, mode] { benchmark::DoNotOptimize(ReferenceBrightness(*k, *s, mode)); });
}

void RegisterOverheadRows(simhost::SimHost& host, const PluginMethods& methods) {
  simhost::PictureSpec spec;  // 1 x 1
  simhost::Handle tiny = host.NewPicture(spec);
  simhost::SimHost* h = &host;
  const PluginMethods m = methods;
  benchmark::RegisterBenchmark("Overhead/Host/1x1",
                               [h, tiny](benchmark::State& state) {
                                 for (auto _ : state)
                                   benchmark::DoNotOptimize(h->Call("HashZRV", {tiny}));
                               })
      ->UseRealTime()
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("Overhead/Plugin/1x1",
                               [m, tiny](benchmark::State& state) {
                                 for (auto _ : state) benchmark::DoNotOptimize(m.hash(tiny));
                               })
      ->UseRealTime()
      ->Unit(benchmark::kNanosecond);
}

}  // namespace bench
