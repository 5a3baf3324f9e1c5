/*
 * Turns option text into numbers with std::from_chars, which ignores the locale and skips no
 * leading space, and throws a UsageError unless the whole text is used up.
 */
#include "cli/Numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "cli/Errors.h"
#include "simhost/HostInterface.h"

namespace quillmark::cli {

int64_t ParseInteger(const std::string& text, const std::string& option) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;  // from_chars takes '-' only
  simhost::HostInteger value = 0;
  auto [next, error] = std::from_chars(begin, end, value);
  // Tested first, since the general check below would also catch overflow and call the text no
  // integer.
  if (error == std::errc::result_out_of_range)
    throw UsageError(option + ": '" + text + "' is out of range of a " +
                     std::to_string(8 * sizeof value) + "-bit integer");
  if (error != std::errc() || next != end || begin == end)
    throw UsageError(option + ": '" + text + "' is not an integer");
  return value;
}

std::optional<double> ParseHostVersion(const std::string& text, const std::string& option) {
  if (text == "none") return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // The fixed format stops at an exponent, so 1e3 leaves next short of end; inf and nan do parse,
  // hence isfinite.
  if (error != std::errc() || next != end || text.empty() || !std::isfinite(value) || value < 0)
    throw UsageError(option + ": '" + text + "' is not a version number such as 2025.01, or none");
  return value;
}

}  // namespace quillmark::cli
