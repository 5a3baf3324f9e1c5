# Windows x86-64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUILLMARK_TRIPLET x86_64-w64-mingw32)
# GCC keeps the stack of 64-bit Windows 16-byte aligned only, yet may spill 256-bit AVX values
# with aligned moves: the assembler makes every vector move an unaligned one.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
