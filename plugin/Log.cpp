#include "plugin/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#ifdef __APPLE__
#include <os/log.h>
#endif

namespace quillmark {
namespace {

constexpr size_t kEntrySize = 4096;
std::atomic<LogSink> gSink{nullptr};

void WriteToSystemLog(const char* entry) {
#ifdef __APPLE__
  os_log(OS_LOG_DEFAULT, "%{public}s", entry);
#else
  syslog(LOG_USER | LOG_NOTICE, "%s", entry);
#endif
}

// One write, so that entries from several threads never interleave.
void WriteToStandardError(char* line, size_t length) {
  line[length++] = '\n';
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(STDERR_FILENO, line + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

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
  WriteToSystemLog(line);
  WriteToStandardError(line, std::strlen(line));
}

}  // namespace quillmark
