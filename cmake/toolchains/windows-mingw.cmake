# Shared by the Windows toolchains: Debian's mingw-w64 compiler for QUILLMARK_TRIPLET (the posix
# thread model, whose runtime is linked in statically), and wine as the emulator that runs what
# the build makes, in a wine prefix of the build folder's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUILLMARK_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMARK_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMARK_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMARK_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUILLMARK_WINE wine)
if(QUILLMARK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh)
endif()
