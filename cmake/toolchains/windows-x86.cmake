# Windows x86 (32-bit): SSE2 arithmetic, as x87 arithmetic rounds doubles differently and would
# change grey levels. A 32-bit Windows host calls with a stack aligned to 4 bytes only, so
# functions realign it where they keep SSE values there.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUILLMARK_TRIPLET i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
