# Linux ARM: ARMv7-A, hard float (VFPv3-D16, Debian's armhf baseline); NEON is not assumed.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QUILLMARK_TRIPLET arm-linux-gnueabihf)
set(QUILLMARK_MULTIARCH arm-linux-gnueabihf)
set(QUILLMARK_QEMU qemu-arm)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a+fp -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
