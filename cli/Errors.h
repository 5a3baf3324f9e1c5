// How a run of the tool ends: the exit statuses and the two kinds of failure.
#pragma once

#include <stdexcept>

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

}  // namespace quillmark::cli
