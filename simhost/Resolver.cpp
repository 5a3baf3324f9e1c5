// The resolver the plug-in finds every host service through, and the object entry points.
#include <strings.h>

#include "simhost/HostState.h"

namespace simhost {

void* RegistrationEntryPoint(const std::string& name);  // Registry.cpp

namespace {

bool SameName(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

double GetRBVersion() {
  return CurrentState().config.version.value_or(0.0);
}

void LockObject(Handle handle) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  if (Object* object = LookUpObject(handle, "REALLockObject")) AddReference(object);
}

void UnlockObject(Handle handle) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  auto* object = reinterpret_cast<Object*>(handle);
  if (handle != nullptr && state.known.count(object) != 0) {
    DropReference(object, "REALUnlockObject");  // reports a release of a freed object
  } else {
    LookUpObject(handle, "REALUnlockObject");  // reports the nil or unknown handle
  }
}

Handle NewInstance(const char* className) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  if (className == nullptr) {
    RecordError("PluginNewInstance: nil class name");
    return nullptr;
  }
  if (state.refusals.newInstance || !SameName(className, "Picture")) return nullptr;
  return Adopt(NewUnconstructedPicture());
}

// Class refs are only compared with nil by the plug-in; any distinct address will do.
char gPictureClass, gApplicationClass, gWebApplicationClass, gConsoleApplicationClass;

void* ObjectType(const char* className) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  if (className == nullptr) {
    RecordError("pluginObjectType: nil class name");
    return nullptr;
  }
  char* found = nullptr;
  AppKind app = state.config.app;
  if (SameName(className, "Picture")) {
    found = &gPictureClass;
  } else if (SameName(className, "Application") && app == AppKind::Desktop) {
    found = &gApplicationClass;
  } else if (SameName(className, "WebApplication") && app == AppKind::Web) {
    found = &gWebApplicationClass;
  } else if (SameName(className, "ConsoleApplication") && app == AppKind::Console) {
    found = &gConsoleApplicationClass;
  }
  return found;
}

template <typename Fn>
void* Address(Fn* function) {
  return reinterpret_cast<void*>(function);
}

void* CoreEntryPoint(const std::string& name, const SimHost::State& state) {
  if (name == "REALGetRBVersion") return state.config.version ? Address(&GetRBVersion) : nullptr;
  if (name == "REALLockObject") return Address(&LockObject);
  if (name == "REALUnlockObject") return Address(&UnlockObject);
  if (name == "PluginNewInstance") return Address(&NewInstance);
  if (name == "pluginObjectType") return Address(&ObjectType);
  return RegistrationEntryPoint(name);
}

void* Look(SimHost::State& state, const char* name) {
  std::lock_guard lock(state.mutex);
  if (name == nullptr) {
    RecordError("resolver: nil entry-point name");
    return nullptr;
  }
  std::string key = name;
  ++state.lookups[key];
  if (state.config.withheld.count(key) != 0) return nullptr;
  if (void* address = CoreEntryPoint(key, state)) return address;
  return PictureEntryPoint(key);
}

// The first callers of each name wait here, after their look-up, until all have asked; the
// wait is the last thing they synchronise on before they store what they got.
void WaitForEveryCaller(SimHost::State& state, const char* name) {
  std::unique_lock lock(state.holdMutex);
  if (state.holdCallers == 0 || name == nullptr) return;
  int& arrived = state.holdArrivals[name];
  if (arrived >= state.holdCallers) return;
  if (++arrived == state.holdCallers) state.held.notify_all();
  state.held.wait(lock, [&] { return arrived >= state.holdCallers; });
}

}  // namespace

void SimHost::HoldLookups(int callers) {
  std::lock_guard lock(state_->holdMutex);
  state_->holdCallers = callers;
  state_->holdArrivals.clear();
  state_->held.notify_all();
}

}  // namespace simhost

extern "C" void* SimHostResolver(const char* name) {
  using namespace simhost;
  SimHost::State& state = CurrentState();
  void* address = Look(state, name);
  WaitForEveryCaller(state, name);
  return address;
}
