# macOS on Intel, from macOS 11.0 (the toolchain's macOS headers start there): one half of the
# Universal library.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLMARK_ZIG_TARGET x86_64-macos.11.0)
set(QUILLMARK_MACOS_MINIMUM 11.0)
set(QUILLMARK_TARGET mac-x86-64)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
