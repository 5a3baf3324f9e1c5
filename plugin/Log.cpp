/*
 * Formats each message once and hands it either to the installed sink or to the system log and
 * standard error.
 */
#include "plugin/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Platform.h"

namespace quillmark {
namespace {

constexpr size_t kEntrySize = 4096;
std::atomic<LogSink> gSink{nullptr};

}  // namespace

void SetLogSink(LogSink sink) {
  gSink.store(sink, std::memory_order_relaxed);
}

void LogMessageX(const char* format, ...) {
  char line[kEntrySize + 1] = {};  // the entry, and room for the newline of the copy
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, kEntrySize, format, arguments);
  va_end(arguments);

  if (LogSink sink = gSink.load(std::memory_order_relaxed)) {
    sink(line);
    return;
  }
  platform::WriteSystemLog(line);
  size_t length = std::strlen(line);
  // The text has at most 4095 characters, so the newline fits and a zero byte still follows it.
  line[length++] = '\n';
  platform::WriteStandardError(line, length);
}

}  // namespace quillmark
