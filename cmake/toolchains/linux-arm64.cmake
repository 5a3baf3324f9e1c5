# Linux arm64: ARMv8-A, aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUILLMARK_TRIPLET aarch64-linux-gnu)
set(QUILLMARK_MULTIARCH aarch64-linux-gnu)
set(QUILLMARK_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
