/*
 * Loads a shared library with all its symbols bound at once and returns its REALPluginMain; the
 * library is left open, so the returned pointer stays valid.
 */
#include "simhost/PluginLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace simhost {

PluginMain LoadPluginEntry(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  void* entry = dlsym(library, "REALPluginMain");
  if (entry == nullptr) throw std::runtime_error("plug-in " + path + " has no REALPluginMain");
  return reinterpret_cast<PluginMain>(entry);
}

}  // namespace simhost
