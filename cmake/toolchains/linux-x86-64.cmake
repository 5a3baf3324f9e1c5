# Linux x86-64: the build machine's own compiler, named so that every target has a file.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
