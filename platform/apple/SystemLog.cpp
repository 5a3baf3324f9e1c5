// The log of Apple systems: syslog, which macOS forwards to its unified log, and the copy on
// standard error.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Platform.h"

namespace quillmark::platform {

void WriteSystemLog(const char* entry) {
  syslog(LOG_USER | LOG_NOTICE, "%s", entry);
}

void WriteStandardError(const char* text, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(STDERR_FILENO, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace quillmark::platform
