// Shared by the pixel-access tests: one emulated host per test process with the plug-in
// started, debugging on, and every log entry captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "picture/PictureEditor.h"
#include "plugin/Log.h"
#include "simhost/SimHost.h"

extern "C" void REALPluginMain(REALResolver resolver);

namespace picturetest {

inline std::vector<std::string>& Entries() {
  static std::vector<std::string> entries;
  return entries;
}
inline void Capture(const char* entry) {
  Entries().push_back(entry);
}

// Test cases print as their names (parameterised tests are listed by them).
template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.name, os) {
  return os << c.name;
}

inline std::string Debug(const std::string& text) {
  return "ZRV Debug: " + text;
}

// Entries equal to text.
inline int Count(const std::string& entry) {
  return int(std::count(Entries().begin(), Entries().end(), entry));
}
// Entries that begin with text.
inline int CountStarting(const std::string& text) {
  return int(std::count_if(Entries().begin(), Entries().end(),
                           [&](const std::string& e) { return e.rfind(text, 0) == 0; }));
}
inline bool Logged(const std::string& entry) {
  return Count(entry) > 0;
}
// Index of the first entry equal to text at or after from, or -1.
inline int IndexOf(const std::string& entry, int from = 0) {
  for (int i = from; i < int(Entries().size()); ++i)
    if (Entries()[i] == entry) return i;
  return -1;
}

inline std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

inline simhost::HostConfig Config(double version,
                                  simhost::AppKind app = simhost::AppKind::Desktop) {
  simhost::HostConfig config;
  config.version = version;
  config.app = app;
  return config;
}

// The host of this test process, with the plug-in started and the log captured.
// One case of a test run on several kinds of host application.
struct HostKindCase {
  const char* name;
  simhost::AppKind app;
};

class TestHost {
 public:
  explicit TestHost(simhost::HostConfig config = {}) : host(std::move(config)) {
    quillmark::SetLogSink(&Capture);
    host.StartPlugin(&REALPluginMain);
    quillmark::DebuggingEnabled = true;
    Entries().clear();
  }
  ~TestHost() {
    quillmark::DebuggingEnabled = false;
    quillmark::SetLogSink(nullptr);
  }
  // Call after every handle of the test is released.
  void ExpectClean() {
    std::vector<std::string> errors = host.Errors();
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    std::vector<std::string> audit = host.Audit();
    EXPECT_TRUE(audit.empty()) << ::testing::PrintToString(audit);
  }
  simhost::SimHost* operator->() { return &host; }
  simhost::SimHost host;
};

inline simhost::PictureSpec Spec(int64_t width, int64_t height) {
  simhost::PictureSpec spec;
  spec.width = width;
  spec.height = height;
  return spec;
}

}  // namespace picturetest
