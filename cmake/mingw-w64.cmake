# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX
# threads variant, which std::thread and friends need):
#
#   cmake -S . -B build/mingw -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DBLOCK_MINGW_PREFIX=<folder with the Windows builds of GoogleTest etc.>
#
# The desktop programs build on the Win32 back end of ui/ (no Qt needed).
# The programs are linked statically (libstdc++, libgcc, winpthread) so that
# a single .exe runs on a bare Windows, or under wine, without DLLs beside it.
# When wine is installed, it is the emulator that CTest and the test
# discovery run the programs with. scripts/test-windows does all of this.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BLOCK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BLOCK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BLOCK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BLOCK_MINGW_TRIPLET}-windres)

# Libraries and packages come from the mingw sysroot and from the prefix
# that holds our own Windows builds of third-party code, never from the
# build machine's /usr.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BLOCK_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${BLOCK_MINGW_TRIPLET})
if(BLOCK_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${BLOCK_MINGW_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${BLOCK_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(BLOCK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(BLOCK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BLOCK_WINE})
endif()
