// The closing table: every row's counters (its time over its limit, its peer and its noise
// input, measured in the same rounds), with the targets met or missed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// benchmarks: the merged "benchmarks" array of the JSON output.
std::string SummaryTable(const nlohmann::json& benchmarks);
// The same rows once per kernel table (name, its merged "benchmarks" array), side by side.
std::string SideBySide(const std::vector<std::pair<std::string, nlohmann::json>>& tables);

}  // namespace bench
