// Runs the quillmark tool as a subprocess and keeps what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace quillmark::test {

struct ToolResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;
  std::vector<std::string> errLines() const;
};

ToolResult RunTool(const std::vector<std::string>& arguments);

}  // namespace quillmark::test
