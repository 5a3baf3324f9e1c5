# Windows on ARM (arm64), with the toolchain's mingw-w64 runtime: Debian's mingw-w64 has no
# arm64 compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(QUILLMARK_ZIG_TARGET aarch64-windows-gnu)
set(QUILLMARK_TARGET windows-arm64)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
