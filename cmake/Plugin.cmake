# The plug-in: one set of objects, linked as the shipped shared library and as a static library
# for unit tests.
file(GLOB_RECURSE QUILLMARK_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/plugin/*.cpp ${CMAKE_SOURCE_DIR}/host/*.cpp
     ${CMAKE_SOURCE_DIR}/picture/*.cpp ${CMAKE_SOURCE_DIR}/operations/*.cpp)

# Kernels by instruction set live in operations/kernels/x86/ (the row template they share in
# operations/kernels/); each file's suffix says what it may use. Other CPUs build the portable
# kernels only.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  foreach(source ${QUILLMARK_SOURCES})
    if(source MATCHES "_sse41\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS
                                  "-msse4.1;-mssse3;-mpclmul")
    elseif(source MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS
                                  "-mavx2;-msse4.1;-mssse3;-mpclmul;-mvpclmulqdq;-mbmi2")
    endif()
  endforeach()
else()
  list(FILTER QUILLMARK_SOURCES EXCLUDE REGEX "/operations/kernels/x86/")
endif()

add_library(quillmark_objects OBJECT ${QUILLMARK_SOURCES})
target_include_directories(quillmark_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(quillmark_objects PRIVATE -Wall -Wextra -Werror -fvisibility=hidden
                       -fvisibility-inlines-hidden)
set_target_properties(quillmark_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(Quillmark SHARED $<TARGET_OBJECTS:quillmark_objects>)
target_link_options(Quillmark PRIVATE -static-libstdc++ -static-libgcc
                    -Wl,--version-script=${CMAKE_SOURCE_DIR}/plugin/exports.map
                    -Wl,--no-undefined)
set_target_properties(Quillmark PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/exports.map)

add_library(quillmark_static STATIC $<TARGET_OBJECTS:quillmark_objects>)
target_include_directories(quillmark_static PUBLIC ${CMAKE_SOURCE_DIR})
