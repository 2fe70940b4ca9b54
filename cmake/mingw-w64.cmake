# Toolchain for cross-building the Windows program on Debian with mingw-w64 (64-bit, POSIX thread
# model), and for running its tests under wine:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# PORVANE_MINGW_PREFIXES lists folders holding libraries built for mingw (wxWidgets, GoogleTest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PORVANE_MINGW_HOST x86_64-w64-mingw32)
# The -posix drivers: std::thread, std::mutex and friends need the winpthreads model.
set(CMAKE_C_COMPILER ${PORVANE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PORVANE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${PORVANE_MINGW_HOST}-windres)

set(PORVANE_MINGW_PREFIXES "" CACHE STRING "Folders of libraries built for mingw-w64, searched like the sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PORVANE_MINGW_PREFIXES PORVANE_WINEPREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${PORVANE_MINGW_HOST} ${PORVANE_MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained exe: the C and C++ runtimes and winpthreads linked in. A dynamically linked
# exe started without its DLLs beside it ends at once, with no message.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Unicode Win32 API by default; no min/max macros to fight std::min.
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE -DNOMINMAX -D_WIN32_WINNT=0x0601")
# -O2 as in the Linux test builds: at -O3 this GCC 12 reports a false -Wrestrict inside
# std::string's operator+ (GCC bug 105329), which -Werror turns into a failed build.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")

# Tests run under wine: ctest starts every test exe (and GoogleTest's listing) through it, each call
# bounded by `timeout` so that a wedged wine cannot stall the run.
set(PORVANE_WINEPREFIX "$ENV{HOME}/.cache/porvane/wineprefix" CACHE PATH "The wine prefix the tests run in")
find_program(PORVANE_WINE NAMES wine wine64 PATHS /usr/lib/wine)
find_program(PORVANE_TIMEOUT NAMES timeout)
if(PORVANE_WINE AND PORVANE_TIMEOUT)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${PORVANE_WINEPREFIX} WINEDEBUG=-all
      ${PORVANE_TIMEOUT} --kill-after=10 600 ${PORVANE_WINE})
endif()
