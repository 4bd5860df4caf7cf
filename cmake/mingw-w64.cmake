# Cross build for 64-bit Windows with Debian's mingw-w64 compilers, tests run under wine64:
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-windows && ctest --test-dir build-windows
#
# The posix thread model of the compilers is the one whose C++ library has std::thread and
# std::mutex. scripts/setup.sh installs the compilers and wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_TARGET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QV_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TARGET}-windres)

# Headers, libraries and packages of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread go into each program, so that no DLL beside the .exe
# files is needed that Windows does not ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Windows programs run under wine64 (on bookworm in /usr/lib/wine, off the PATH), in a wine
# prefix of this build folder, never the user's own; the wine_prefix test makes it.
find_program(QV_WINE64 wine64 PATHS /usr/lib/wine)
find_program(QV_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
set(QV_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${QV_WINEPREFIX} WINEDEBUG=-all ${QV_WINE64})
