// One run against the emulated host: the host, the plug-in started in it, the pictures the
// tool holds, and the host's accounting at the end.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "simhost/SimHost.h"

namespace quillmark::cli {

class Session {
 public:
  // Makes the host of the options' configuration. The plug-in is started by StartPlugin.
  explicit Session(const GlobalOptions& options);
  ~Session();  // releases what the tool still holds
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  simhost::SimHost& host() { return *host_; }

  // Takes over the one reference of a picture the tool was handed (nil is ignored).
  simhost::Handle Hold(simhost::Handle picture);

  // Reads an image file into a host picture whose one reference is the caller's (thread-safe);
  // UsageError naming the file.
  simhost::Handle Load(const std::string& path);
  // What a picture the tool is about to release should not have: description locks, references
  // besides the tool's own. `what` names it in the findings.
  std::vector<std::string> Leftovers(simhost::Handle picture, const std::string& what);
  // The host's accounting now, without the findings reported before; thread-safe.
  std::vector<std::string> NewAuditFindings();

  // Loads the plug-in and runs REALPluginMain; PluginFault when that fails.
  void StartPlugin();
  // StartPlugin and, with --debug, EnableDebugging, once; from any thread. A failure is thrown
  // to every caller.
  void EnsureStarted();
  // Sets the module's Debugging property; warns on stderr when the plug-in has none.
  void EnableDebugging();
  // Calls a registered method by name; PluginFault on a host error.
  simhost::Value Call(const std::string& method, const std::vector<simhost::Value>& arguments);

  // Releases the tool's pictures and asks the host for its accounting. Every finding is
  // written to stderr; returns kExitFault when there is one, kExitOk otherwise.
  int Finish();

 private:
  void ReleaseAll();

  const GlobalOptions& options_;
  std::unique_ptr<simhost::SimHost> host_;
  std::vector<simhost::Handle> held_;
  std::mutex startMutex_, auditMutex_;
  bool started_ = false;
  std::string startFailure_;
  int startStatus_ = 0;
  std::set<std::string> reported_;  // audit findings already written
};

// What a method returned, as the type its declaration promises; PluginFault otherwise.
uint32_t AsUInt32(const simhost::Value& value, const std::string& method);
double AsDouble(const simhost::Value& value, const std::string& method);
bool AsBoolean(const simhost::Value& value, const std::string& method);
simhost::Handle AsPicture(const simhost::Value& value, const std::string& method);

}  // namespace quillmark::cli
