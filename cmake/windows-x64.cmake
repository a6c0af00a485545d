# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads).
# The libraries come from one prefix (TOLVANE_WINDOWS_PREFIX, from the command line or the
# environment) that scripts/windows-deps fills; nothing is looked up on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TOLVANE_WINDOWS_PREFIX AND DEFINED ENV{TOLVANE_WINDOWS_PREFIX})
  set(TOLVANE_WINDOWS_PREFIX $ENV{TOLVANE_WINDOWS_PREFIX})
endif()
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${TOLVANE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(TOLVANE_WINDOWS_PREFIX)
  list(APPEND CMAKE_PREFIX_PATH ${TOLVANE_WINDOWS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} "${TOLVANE_WINDOWS_PREFIX}/lib/pkgconfig:${TOLVANE_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Programs built here run under Wine when a build step or a test needs to start them.
find_program(TOLVANE_WINE NAMES wine wine64)
if(TOLVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_WINE})
endif()
