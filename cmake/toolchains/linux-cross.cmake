# Shared by the Linux cross toolchains: Debian's cross compiler for QUILLMARK_TRIPLET, the
# multiarch libraries of QUILLMARK_MULTIARCH, and qemu-user as the emulator that runs what the
# build makes (tests, the tool). The multiarch libraries and the target's loader are installed
# at their own paths, so qemu needs no -L prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUILLMARK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUILLMARK_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUILLMARK_MULTIARCH})
set(PKG_CONFIG_EXECUTABLE ${QUILLMARK_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config of the target")

find_program(QUILLMARK_EMULATOR ${QUILLMARK_QEMU})
if(QUILLMARK_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMARK_EMULATOR})
endif()
