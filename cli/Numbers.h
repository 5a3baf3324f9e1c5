// Strict parsing of option values; every failure is a UsageError naming the option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmark::cli {

// A signed 64-bit integer, the host's Integer: digits with an optional sign, nothing else.
int64_t ParseInteger(const std::string& text, const std::string& option);

// A host version such as 2025.01, or "none" (empty: the host withholds its version).
std::optional<double> ParseHostVersion(const std::string& text, const std::string& option);

}  // namespace quillmark::cli
