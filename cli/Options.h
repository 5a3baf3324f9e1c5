// What the command line asked for, after parsing and checking.
#pragma once

#include <cstdint>
#include <string>

#include "simhost/SimHost.h"

namespace quillmark::cli {

struct GlobalOptions {
  simhost::HostConfig host;  // application kind, layout and version
  std::string hostName = "desktop";
  std::string pluginPath;  // resolved: --plugin or beside the tool
  bool debug = false;
  bool json = false;
};

enum class Command { Hash, Gray, GrayInPlace, Compare, Brightness, Info, Demo };

struct CommandArguments {
  Command command = Command::Info;
  std::string image;       // hash, gray, gray-inplace; A of compare and brightness
  std::string other;       // B of compare and brightness
  std::string output;      // OUT.png of gray and gray-inplace
  std::string demoFolder;  // OUTDIR of demo
  int64_t mode = 0;
  int64_t threshold = 0;
};

}  // namespace quillmark::cli
