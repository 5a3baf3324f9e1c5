// The rows one host kind times, registered with Google Benchmark.
#pragma once

#include <string>

#include "bench/Pictures.h"
#include "host/HostRecords.h"
#include "simhost/SimHost.h"

namespace bench {

inline constexpr RBInteger kCompareThreshold = 100;   // squared colour distance
inline constexpr RBInteger kBrightnessThreshold = 4;  // squared brightness difference

// The plug-in's registered functions, called as the host calls them: picture first.
struct PluginMethods {
  uint32_t (*hash)(REALpictureStruct) = nullptr;
  REALpictureStruct (*greyCopy)(REALpictureStruct, RBInteger) = nullptr;
  RBBoolean (*greyInPlace)(REALpictureStruct, RBInteger) = nullptr;
  double (*compare)(REALpictureStruct, REALpictureStruct, RBInteger) = nullptr;
  double (*brightness)(REALpictureStruct, REALpictureStruct, RBInteger, RBInteger) = nullptr;
};

// Throws std::runtime_error when one of the five is not registered.
PluginMethods FindMethods(const simhost::Registry& registry);

// kind: "Desktop" or "GD", the rows' suffix before the size.
void RegisterLimitRows(PictureSet& set, const std::string& kind);
// wide, when given, is a set of one row with as many pixels: each method row times the same
// call on it too, and reports the cost of a row.
void RegisterMethodRows(simhost::SimHost& host, const PluginMethods& methods, PictureSet& set,
                        const std::string& kind, PictureSet* wide = nullptr);
void RegisterReferenceRows(PictureSet& set, const std::string& kind);
void RegisterPeerRows(PictureSet& set, const std::string& kind);
void RegisterOverheadRows(simhost::SimHost& host, const PluginMethods& methods);

// Runs the rows of one host kind ("desktop" or "console") with the given benchmark flags.
int RunHostKind(const std::string& hostKind, int argc, char** argv);

}  // namespace bench
