// Setting and clearing an environment variable of the test process, on POSIX and Windows.
#pragma once

#include <cstdlib>

namespace testsupport {

inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// On Windows an empty value clears the variable: the two cannot be told apart there.
inline void ClearEnvironment(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

}  // namespace testsupport
