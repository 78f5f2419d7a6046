# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model: std::thread and
# std::filesystem work). KV_MINGW_PREFIX names the folder of the dependencies built for Windows
# (scripts/build-windows.sh passes it); it is searched before the toolchain's own folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KV_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KV_MINGW_PREFIX AND DEFINED ENV{KV_MINGW_PREFIX})
  set(KV_MINGW_PREFIX $ENV{KV_MINGW_PREFIX})
endif()
# Passed on to the compiler checks CMake runs in their own projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${KV_MINGW_PREFIX} /usr/${KV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the Windows dependencies' files, never the host's.
if(KV_MINGW_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${KV_MINGW_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Test programs and tools built here run through Wine.
find_program(KV_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(KV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_WINE})
endif()
