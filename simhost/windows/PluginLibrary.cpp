/*
 * Loads a DLL and returns its exported REALPluginMain, throwing when either step fails; the module
 * is not freed on success, so the returned pointer stays valid.
 */
#include "simhost/PluginLibrary.h"

#include <windows.h>

#include <stdexcept>

namespace simhost {

PluginMain LoadPluginEntry(const std::string& path) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    throw std::runtime_error("cannot load plug-in " + path + ": error " +
                             std::to_string(GetLastError()));
  }
  FARPROC entry = GetProcAddress(library, "REALPluginMain");
  if (entry == nullptr) throw std::runtime_error("plug-in " + path + " has no REALPluginMain");
  return reinterpret_cast<PluginMain>(reinterpret_cast<void*>(entry));
}

}  // namespace simhost
