// The host itself: one per process, its configuration, and starting the plug-in.
#include "simhost/SimHost.h"

#include <atomic>

#include "simhost/HostState.h"
#include "simhost/PluginLibrary.h"

extern "C" void* SimHostResolver(const char* name);  // Resolver.cpp

namespace simhost {

void ReleaseAllObjects(SimHost::State& state);  // Objects.cpp

namespace {

std::mutex gCurrentMutex;
SimHost* gCurrent = nullptr;
std::atomic<SimHost::State*> gCurrentState{nullptr};
// The plug-in's process-wide state outlives any host, so it starts once per process.
std::atomic<bool> gPluginStarted{false};

}  // namespace

SimHost::State& CurrentState() {
  if (SimHost::State* state = gCurrentState.load()) return *state;
  // A plug-in that calls after its host has gone: its errors land here, never in a crash.
  static auto* orphan = new SimHost::State;
  return *orphan;
}

SimHost::SimHost(HostConfig config) : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
  std::lock_guard lock(gCurrentMutex);
  if (gCurrent != nullptr) throw HostError("a SimHost already lives in this process");
  gCurrent = this;
  gCurrentState = state_.get();
}

SimHost::~SimHost() {
  ReleaseAllObjects(*state_);
  std::lock_guard lock(gCurrentMutex);
  gCurrent = nullptr;
  gCurrentState = nullptr;
}

SimHost& SimHost::Current() {
  std::lock_guard lock(gCurrentMutex);
  if (gCurrent == nullptr) throw HostError("no SimHost lives in this process");
  return *gCurrent;
}

const HostConfig& SimHost::config() const {
  return state_->config;
}

Refusals& SimHost::refusals() {
  return state_->refusals;
}

void SimHost::Withhold(const std::string& resolverName) {
  std::lock_guard lock(state_->mutex);
  state_->config.withheld.insert(resolverName);
}

void SimHost::Offer(const std::string& resolverName) {
  std::lock_guard lock(state_->mutex);
  state_->config.withheld.erase(resolverName);
}

int SimHost::LookupCount(const std::string& resolverName) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->lookups.find(resolverName);
  return found == state_->lookups.end() ? 0 : found->second;
}

void SimHost::LoadPlugin(const std::string& path) {
  if (gPluginStarted.load()) {
    throw HostError("REALPluginMain runs once per process; run each host in its own process");
  }
  // Never closed: the plug-in's state lives as long as the process.
  StartPlugin(LoadPluginEntry(path));
}

void SimHost::StartPlugin(PluginMain entry, bool withResolver) {
  if (entry == nullptr) throw HostError("StartPlugin: nil entry point");
  if (gPluginStarted.exchange(true)) {
    throw HostError("REALPluginMain runs once per process; run each host in its own process");
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->pluginStarted = true;
  }
  entry(withResolver ? &SimHostResolver : nullptr);  // without the mutex: it calls back
}

const Registry& SimHost::registry() const {
  return state_->registry;
}

std::vector<std::string> SimHost::MethodLookups() const {
  std::lock_guard lock(state_->mutex);
  return state_->methodLookups;
}

}  // namespace simhost
