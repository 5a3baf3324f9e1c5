// Strict parsing of option values; every failure is a UsageError naming the option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmark::cli {

// The host's Integer (64 bits, 32 on 32-bit targets): digits with an optional sign, nothing else.
int64_t ParseInteger(const std::string& text, const std::string& option);

// A host version such as 2025.01, or "none" (empty: the host withholds its version).
std::optional<double> ParseHostVersion(const std::string& text, const std::string& option);

}  // namespace quillmark::cli
