# macOS on Apple silicon, from macOS 11.0 (the first on arm64): one half of the Universal library.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(QUILLMARK_ZIG_TARGET aarch64-macos.11.0)
set(QUILLMARK_MACOS_MINIMUM 11.0)
set(QUILLMARK_TARGET mac-arm64)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
