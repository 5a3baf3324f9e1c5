// A stand-in plug-in for the host's own tests: it keeps the resolver it is started with, so a
// test can reach any entry point as the plug-in would.
#pragma once

#include "host/HostRecords.h"  // this stand-in plays the plug-in
#include "simhost/SimHost.h"

namespace coretest {

inline REALResolver gResolver = nullptr;
inline int gStarts = 0;

inline void KeepResolver(REALResolver resolver) {
  gResolver = resolver;
  ++gStarts;
}

// Starts the stand-in plug-in in `host` and returns the resolver it was given.
inline REALResolver Start(simhost::SimHost& host) {
  host.StartPlugin(&KeepResolver);
  return gResolver;
}

template <typename Fn>
Fn* EntryPoint(const char* name) {
  return reinterpret_cast<Fn*>(gResolver(name));
}

inline REALobject NewInstance(const char* className = "Picture") {
  return EntryPoint<REALobject(const char*)>("PluginNewInstance")(className);
}
inline void Lock(REALobject object) {
  EntryPoint<void(REALobject)>("REALLockObject")(object);
}
inline void Unlock(REALobject object) {
  EntryPoint<void(REALobject)>("REALUnlockObject")(object);
}

}  // namespace coretest
