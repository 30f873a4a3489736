# Shared part of the mingw-w64 toolchain files; MORVANE_MINGW_TRIPLET names
# the target. The compilers are the packages g++-mingw-w64-i686 and
# g++-mingw-w64-x86-64; either thread model (win32 or posix) works, since the
# DLL and the test host link the compiler's runtime statically.
set(CMAKE_C_COMPILER ${MORVANE_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MORVANE_MINGW_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${MORVANE_MINGW_TRIPLET}-ranlib CACHE FILEPATH "Ranlib")

# Libraries and headers come only from the target's sysroot; programs (the
# build's own tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross-built programs run under Wine on the build machine.
find_program(MORVANE_WINE wine)
if(MORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MORVANE_WINE}")
endif()
