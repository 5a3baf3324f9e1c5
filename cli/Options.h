// What the command line asked for, after parsing and checking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simhost/ImageCodecs.h"
#include "simhost/SimHost.h"

namespace quillmark::cli {

struct GlobalOptions {
  simhost::HostConfig host;  // application kind, layout and version
  std::string hostName = "desktop";
  std::string pluginPath;  // resolved: --plugin or beside the tool
  bool debug = false;
  bool json = false;  // one JSON object per line
  int jobs = 1;       // files worked on at once
  // Pixels of one picture read from a file, and of all the pictures the jobs hold at once.
  int64_t maxPixels = simhost::kDefaultPixelLimit;
  int compression = 1;   // zlib level of the PNGs written
  bool timings = false;  // decode, method and encode times on stderr
};

enum class Command { Hash, Gray, GrayInPlace, Compare, Brightness, Info, Demo };

struct CommandArguments {
  Command command = Command::Info;
  std::vector<std::string> images;  // every IMAGE of hash
  std::string image;                // gray, gray-inplace; A of compare and brightness
  std::string other;                // B of compare and brightness
  std::string output;               // OUT.png of gray and gray-inplace
  std::string demoFolder;           // OUTDIR of demo
  std::string diff;                 // --diff of compare and brightness: a picture, or a folder
  std::optional<double> failAbove;
  int64_t mode = 0;
  int64_t threshold = 0;
};

}  // namespace quillmark::cli
