#include "bench/Rounds.h"

#include <algorithm>
#include <chrono>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Calls per timed stretch: enough for about 20 us, so that the clock's own cost stays small.
// Parts that prepare between calls are timed one call at a time.
int64_t CallsPerStretch(const std::vector<Part>& parts) {
  for (const Part& p : parts)
    if (p.prepare) return 1;
  parts[0].run();  // warm
  const auto start = Clock::now();
  parts[0].run();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return std::clamp<int64_t>(int64_t(20'000 / std::max(ns, 1.0)), 1, 1 << 14);
}

double TimeCalls(const Part& p, int64_t calls) {
  if (p.prepare) p.prepare();
  const auto start = Clock::now();
  for (int64_t c = 0; c < calls; ++c) p.run();
  const auto end = Clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / double(calls);
}

}  // namespace

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianRatio(const std::vector<double>& numerator, const std::vector<double>& denominator) {
  std::vector<double> ratios;
  for (size_t r = 0; r < numerator.size() && r < denominator.size(); ++r)
    if (denominator[r] > 0) ratios.push_back(numerator[r] / denominator[r]);
  return Median(ratios);
}

std::vector<double> Fastest(const Times& times, const std::vector<size_t>& parts) {
  std::vector<double> fastest(times[parts[0]]);
  for (size_t p : parts)
    for (size_t r = 0; r < fastest.size(); ++r) fastest[r] = std::min(fastest[r], times[p][r]);
  return fastest;
}

namespace {
double roundSeconds = 0.5;
}

void SetRoundSeconds(double seconds) {
  roundSeconds = seconds;
}

void RoundRow(const std::string& name, benchmark::TimeUnit unit, int64_t bytesPerCall,
              const std::string& error, std::vector<Part> parts, Finish finish) {
  benchmark::RegisterBenchmark(
      name.c_str(),
      [=](benchmark::State& state) {
        if (!error.empty()) {
          state.SkipWithError(error.c_str());
          return;
        }
        // One iteration holds every round; its time is the median of the row's own calls.
        for (auto _ : state) {
          const int64_t calls = CallsPerStretch(parts);
          Times times(parts.size());
          const auto start = Clock::now();
          for (size_t round = 0;; ++round) {
            // Each round starts with the next part, so that none always follows the same one.
            for (size_t k = 0; k < parts.size(); ++k) {
              const size_t p = (round + k) % parts.size();
              times[p].push_back(TimeCalls(parts[p], calls));
            }
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if ((round >= 20 && elapsed >= roundSeconds) || round >= 100'000) break;
          }
          state.SetIterationTime(Median(times[0]) * 1e-9);
          state.counters["rounds"] = double(times[0].size());
          if (finish) finish(state, times);
        }
        state.SetBytesProcessed(bytesPerCall);
      })
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(unit);
}

}  // namespace bench
