# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# GoogleTest's threads need). Programs run here through Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ROMSIFT_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${ROMSIFT_MINGW_TRIPLE}-gcc-posix ${ROMSIFT_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ROMSIFT_MINGW_TRIPLE}-g++-posix ${ROMSIFT_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ROMSIFT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ROMSIFT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone (tests and fixture makers too, so that Wine needs no DLL paths).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ROMSIFT_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(ROMSIFT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ROMSIFT_WINE})
endif()
