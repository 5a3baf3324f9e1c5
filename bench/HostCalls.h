// The host's part of a call: the plug-in is started through a resolver of this program's, which
// hands it, for every host service, a shim that passes the call on and, while recording, keeps
// it with its arguments. The kept calls, made again on their own, take what the host spends in
// one call; the call's time less theirs is the plug-in's own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "simhost/SimHost.h"

namespace bench {

// Loads the plug-in at path into host through the recording resolver.
void LoadRecordedPlugin(simhost::SimHost& host, const std::string& path);

// The host calls of one run of a call, to be made again in the same order.
struct HostCalls {
  std::vector<std::function<void()>> calls;
  std::string error;  // set when a call cannot be made again (one that makes an object)
  void Replay() const {
    for (const auto& c : calls) c();
  }
};

// Runs call once and returns the host calls it made.
HostCalls RecordHostCalls(const std::function<void()>& call);

}  // namespace bench
