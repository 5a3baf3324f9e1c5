// The log of Windows: the debugger output (OutputDebugStringA: a debugger, or DebugView), and
// the copy on standard error.
#include <windows.h>

#include "platform/Platform.h"

namespace quillmark::platform {

void WriteSystemLog(const char* entry) {
  OutputDebugStringA(entry);
}

void WriteStandardError(const char* text, size_t length) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;  // a program without a console
  size_t done = 0;
  while (done < length) {
    DWORD written = 0;
    if (!WriteFile(error, text + done, static_cast<DWORD>(length - done), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace quillmark::platform
