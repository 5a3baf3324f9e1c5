// Rows timed in rounds: each round runs the row's method and the rows it is measured against
// (its limit, a peer, the same method on other input) one after the other, so that every ratio
// compares times taken seconds apart on the same pictures. The counters are medians of the
// per-round ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// One contender of a round. prepare, when set, runs untimed before every call.
struct Part {
  std::function<void()> run;
  std::function<void()> prepare;
};

// Per part, per round: nanoseconds per call.
using Times = std::vector<std::vector<double>>;
// Sets the row's counters from its times; part 0 is the row's own method.
using Finish = std::function<void(benchmark::State&, const Times&)>;

// How long each row runs its rounds (at least 21 rounds).
void SetRoundSeconds(double seconds);

// Registers a row whose reported time is the median time of part 0. A row with an error skips with
// it.
void RoundRow(const std::string& name, benchmark::TimeUnit unit, int64_t bytesPerCall,
              const std::string& error, std::vector<Part> parts, Finish finish);

// The median over rounds of numerator / denominator.
double MedianRatio(const std::vector<double>& numerator, const std::vector<double>& denominator);
double Median(std::vector<double> values);
// Round by round, the fastest of the given parts.
std::vector<double> Fastest(const Times& times, const std::vector<size_t>& parts);

}  // namespace bench
