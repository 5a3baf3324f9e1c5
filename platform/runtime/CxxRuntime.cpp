// The little of the C++ runtime that the plug-in's code needs, so that the shared library links
// no C++ runtime library (it is linked as C, against the C library alone: libc on Linux, msvcrt
// on Windows). Built into the shared library only; programs that link the plug-in's objects
// use their own runtime.
#include <cstdlib>

// A virtual destructor's deleting form calls these; no editor is ever made with new.
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
