// How a run of the tool ends: the exit statuses and the two kinds of failure.
#pragma once

#include <stdexcept>
#include <string>

namespace quillmark::cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitNoResult = 1,  // the method answered nil or false
  kExitUsage = 2,     // bad input: arguments, files, output folder
  kExitFault = 3,     // the plug-in or the host misbehaved
};

// Bad input from the user; the message names the file or option.
class UsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure of the plug-in or the emulated host, never the user's.
class PluginFault : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A message as one line of stderr: a line break (in a file's name) is written as \n, and then
// backslashes as \\, as the names on stdout are.
inline std::string EscapedLine(const std::string& text) {
  if (text.find_first_of("\n\r") == std::string::npos) return text;
  std::string line;
  for (char c : text)
    line += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  return line;
}

}  // namespace quillmark::cli
