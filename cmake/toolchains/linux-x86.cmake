# Linux X86: i686 with SSE2 arithmetic. x87 arithmetic rounds doubles differently and would
# change grey levels, so floating point is SSE2 only.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUILLMARK_TRIPLET i686-linux-gnu)
set(QUILLMARK_MULTIARCH i386-linux-gnu)
set(QUILLMARK_QEMU qemu-i386)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
