// The closing table: every method's median time as a ratio to its limit, to its best peer and
// to its scalar reference, with the targets met or missed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace bench {

// benchmarks: the merged "benchmarks" array of the JSON output.
std::string SummaryTable(const nlohmann::json& benchmarks);

}  // namespace bench
