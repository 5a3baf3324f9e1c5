/*
 * Runs a plug-in inside the emulated host and sorts failures into UsageError, for input that
 * cannot be read, and PluginFault, for trouble in the host or plug-in. The constructor makes the
 * host, EnsureStarted loads the plug-in once, Call runs its methods, and the As functions unpack
 * what they return. Pictures given to Hold stay in held_ until Finish or the destructor releases
 * them. Starting and auditing have a mutex each, but held_ has none, so Hold and Finish must not
 * run at the same time on different threads.
 */
#include "cli/Session.h"

#include <gd.h>

#include <iostream>

#include "cli/Errors.h"

namespace quillmark::cli {
namespace {

// GD's own warnings would add lines to the tool's one-line errors; the host's exception
// already names the file.
void QuietGd(int, const char*, va_list) {}

}  // namespace

Session::Session(const GlobalOptions& options) : options_(options) {
  // The handler is process-wide in GD, and is set before the host can decode anything.
  gdSetErrorMethod(QuietGd);
  try {
    host_ = std::make_unique<simhost::SimHost>(options.host);
  } catch (const std::exception& e) {
    throw PluginFault(std::string("cannot start the emulated host: ") + e.what());
  }
}

Session::~Session() {
  try {
    // A destructor must not throw; after a Finish that released everything, held_ is empty and
    // this does nothing.
    ReleaseAll();
  } catch (...) {
    // The run already failed; its own error is reported.
  }
}

simhost::Handle Session::Load(const std::string& path) {
  simhost::Handle picture = nullptr;
  try {
    picture = host_->LoadPicture(path, {}, options_.maxPixels);
  } catch (const simhost::PixelLimitError& e) {
    throw UsageError(std::string(e.what()) + " (--max-pixels raises it)");
  } catch (const simhost::HostError& e) {
    throw PluginFault(path + ": host error while loading: " + e.what());
  } catch (const std::exception& e) {
    std::string what = e.what();
    // The path is put in front only when the message lacks it, so it is not named twice.
    throw UsageError(what.find(path) == std::string::npos ? path + ": " + what : what);
  }
  if (picture == nullptr) throw UsageError(path + ": cannot read image");
  return picture;
}

std::vector<std::string> Session::Leftovers(simhost::Handle picture, const std::string& what) {
  std::vector<std::string> findings;
  int64_t refs = host_->RefCount(picture);
  // Expects exactly the tool's one reference: if a method kept another, the count is 2 and gives a
  // finding.
  if (refs != 1)
    findings.push_back(what + " has " + std::to_string(refs) +
                       " references when the tool lets go of its own");
  int64_t locks = host_->Info(picture).lockCount;
  if (locks != 0)
    findings.push_back(what + " is still locked " + std::to_string(locks) + " time(s)");
  return findings;
}

std::vector<std::string> Session::NewAuditFindings() {
  std::lock_guard lock(auditMutex_);
  std::vector<std::string> fresh;
  for (const auto& finding : host_->Audit())
    if (reported_.insert(finding).second) fresh.push_back(finding);
  return fresh;
}

void Session::EnsureStarted() {
  std::lock_guard lock(startMutex_);
  if (!started_) {
    // Set before the attempt so that a failed start is not repeated; the lock is held throughout,
    // so other threads wait and then get the stored failure.
    started_ = true;
    try {
      StartPlugin();
      if (options_.debug) EnableDebugging();
    } catch (const PluginFault& e) {
      startFailure_ = e.what();
      startStatus_ = kExitFault;
    } catch (const UsageError& e) {
      startFailure_ = e.what();
      startStatus_ = kExitUsage;
    }
  }
  if (startStatus_ == kExitFault) throw PluginFault(startFailure_);
  if (startStatus_ == kExitUsage) throw UsageError(startFailure_);
}

simhost::Handle Session::Hold(simhost::Handle picture) {
  if (picture != nullptr) held_.push_back(picture);
  return picture;
}

void Session::StartPlugin() {
  try {
    host_->LoadPlugin(options_.pluginPath);
  } catch (const std::exception& e) {
    std::string what = e.what();
    throw PluginFault(what.find(options_.pluginPath) == std::string::npos
                          ? "cannot load the plug-in " + options_.pluginPath + ": " + what
                          : what);
  }
}

void Session::EnableDebugging() {
  for (const auto& property : host_->registry().sharedProperties) {
    if (property.name == "Debugging") {
      try {
        host_->SetDebugging(true);
      } catch (const simhost::HostError& e) {
        throw PluginFault(std::string("cannot set Debugging: ") + e.what());
      }
      return;
    }
  }
  std::cerr << "quillmark: warning: --debug has no effect: the plug-in registered no Debugging "
               "property on this host (a class extension has none)\n";
}

simhost::Value Session::Call(const std::string& method,
                             const std::vector<simhost::Value>& arguments) {
  try {
    return host_->Call(method, arguments);
  } catch (const std::exception& e) {
    throw PluginFault(method + ": " + e.what());
  }
}

void Session::ReleaseAll() {
  while (!held_.empty()) {
    simhost::Handle picture = held_.back();
    // Taken off the list first, so a Release that throws is not tried again on the same picture.
    held_.pop_back();
    host_->Release(picture);
  }
}

int Session::Finish() {
  std::vector<std::string> findings;
  try {
    // Releasing comes first, so the audit does not run while the tool still holds pictures; an
    // exception becomes a finding and so a fault status.
    ReleaseAll();
    findings = NewAuditFindings();
  } catch (const std::exception& e) {
    findings.push_back(std::string("host error at the end of the run: ") + e.what());
  }
  for (const auto& finding : findings)
    std::cerr << "quillmark: host audit: " << EscapedLine(finding) << "\n";
  return findings.empty() ? kExitOk : kExitFault;
}

namespace {

[[noreturn]] void WrongType(const std::string& method, const char* expected) {
  throw PluginFault(method + " returned no " + expected);
}

}  // namespace

uint32_t AsUInt32(const simhost::Value& value, const std::string& method) {
  if (auto* v = std::get_if<uint32_t>(&value)) return *v;
  // An int64_t passes when it fits: 4294967295 does, -1 and 4294967296 do not.
  if (auto* v = std::get_if<int64_t>(&value); v && *v >= 0 && *v <= UINT32_MAX)
    return static_cast<uint32_t>(*v);
  WrongType(method, "UInt32");
}

double AsDouble(const simhost::Value& value, const std::string& method) {
  if (auto* v = std::get_if<double>(&value)) return *v;
  WrongType(method, "Double");
}

bool AsBoolean(const simhost::Value& value, const std::string& method) {
  if (auto* v = std::get_if<bool>(&value)) return *v;
  WrongType(method, "Boolean");
}

simhost::Handle AsPicture(const simhost::Value& value, const std::string& method) {
  if (auto* v = std::get_if<simhost::Handle>(&value)) return *v;
  // Nil is a valid answer, passed on as nullptr, which Hold ignores.
  if (std::holds_alternative<std::monostate>(value)) return nullptr;
  WrongType(method, "Picture");
}

}  // namespace quillmark::cli
