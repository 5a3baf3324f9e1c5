// Runs the quillmark tool as a subprocess and keeps what it printed and how it ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmark::test {

struct ToolResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;
  std::vector<std::string> errLines() const;
};

ToolResult RunTool(const std::vector<std::string>& arguments);

// Limits the tool runs under, set in its own process before it starts.
struct ToolLimits {
  uint64_t addressSpace = 0;             // RLIMIT_AS in bytes; 0 for none
  uint64_t fileSize = 0;                 // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); 0 for none
  std::string standardOutput;            // a file opened for stdout instead of the pipe, or empty
  std::vector<std::string> environment;  // NAME=value added to the tool's environment
};
ToolResult RunTool(const std::vector<std::string>& arguments, const ToolLimits& limits);

}  // namespace quillmark::test
