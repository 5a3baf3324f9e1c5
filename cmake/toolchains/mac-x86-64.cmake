# macOS on Intel: one half of the Universal library (make plugin TARGET=mac-universal, on a Mac).
set(CMAKE_OSX_ARCHITECTURES x86_64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_OSX_DEPLOYMENT_TARGET 10.13)  # os_log needs 10.12
