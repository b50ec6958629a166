# Cross-building for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64):
#   cmake --preset windows        (CMakePresets.json: into build-windows/)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNEK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNEK_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TARNEK_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TARNEK_MINGW_PREFIX}-windres)

# Look for libraries and headers in the cross environment only; programs
# (the build tools) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNEK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
