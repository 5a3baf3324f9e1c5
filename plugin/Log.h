// The debug log: one system-log entry per call, written only while debugging is switched on.
#pragma once

#include <atomic>

namespace quillmark {

// Switched only through the module's hidden shared property "Debugging".
extern std::atomic<bool> DebuggingEnabled;

inline constexpr const char kLogPrefix[] = "ZRV Debug: ";

// Formats into a zero-filled 4096-byte buffer (longer text is cut) and writes one entry.
void LogMessageX(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every entry instead of the system log; nil restores the system log. Not exported
// from the shared library: for tests that link the plug-in's code directly.
using LogSink = void (*)(const char* entry);
void SetLogSink(LogSink sink);

inline bool Debugging() {
  return DebuggingEnabled.load(std::memory_order_relaxed);
}

}  // namespace quillmark

// Logs "ZRV Debug: " + text + the format's remaining arguments while debugging is on.
// The format begins with "%s%s": the prefix, then the text.
#define QM_LOG(format, ...)                                                   \
  do {                                                                        \
    if (::quillmark::Debugging())                                             \
      ::quillmark::LogMessageX(format, ::quillmark::kLogPrefix, __VA_ARGS__); \
  } while (0)
