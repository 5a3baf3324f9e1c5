# Linux arm64 built by the Zig toolchain of the Mac slices, with their flags and Apple's signed
# char: the Mac arm64 code, run here under qemu-aarch64. Not shipped.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUILLMARK_ZIG_TARGET aarch64-linux-gnu.2.17)
set(QUILLMARK_TARGET zig-linux-arm64)
set(CMAKE_C_FLAGS_INIT -fsigned-char)
set(CMAKE_CXX_FLAGS_INIT -fsigned-char)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
find_program(QUILLMARK_EMULATOR qemu-aarch64)
if(QUILLMARK_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMARK_EMULATOR})
endif()
