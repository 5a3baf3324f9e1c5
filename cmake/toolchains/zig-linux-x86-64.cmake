# Linux x86-64 built by the Zig toolchain of the Mac slices, with their flags: the Mac x86-64
# code, run here natively. Not shipped.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLMARK_ZIG_TARGET x86_64-linux-gnu.2.17)
set(QUILLMARK_TARGET zig-linux-x86-64)
set(CMAKE_C_FLAGS_INIT -fsigned-char)
set(CMAKE_CXX_FLAGS_INIT -fsigned-char)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
