// Inside the emulated host: opening the plug-in's library with the system's loader.
#pragma once

#include <string>

#include "simhost/HostInterface.h"

namespace simhost {

// Loads the library at `path` (never unloaded) and finds its REALPluginMain. Throws
// std::runtime_error naming the library when either fails.
PluginMain LoadPluginEntry(const std::string& path);

}  // namespace simhost
