# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads flavour). The programs are
# linked statically so the .exe runs alone; ctest runs them under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELAGOR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELAGOR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELAGOR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PELAGOR_MINGW}-windres)

# The MinGW sysroot, plus the prefix where scripts/windows/build_deps.sh put GoogleTest.
set(CMAKE_FIND_ROOT_PATH /usr/${PELAGOR_MINGW})
if(PELAGOR_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${PELAGOR_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib from libz-mingw-w64-dev, the static archive rather than the DLL's import library.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the test programs (and gtest_discover_tests' listing). /usr/lib/wine/wine64 is where
# Debian's wine64 puts it; WINE overrides.
if(DEFINED ENV{WINE})
  set(CMAKE_CROSSCOMPILING_EMULATOR $ENV{WINE})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
