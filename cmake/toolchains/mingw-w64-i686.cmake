# Cross build for 32-bit Windows with Debian's mingw-w64 compilers:
#   cmake -S . -B build/windows-i686 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
# "i686" is what turns on -msse2 -mfpmath=sse in the top-level CMakeLists.txt,
# so that doubles are computed in SSE2 registers, as on x86-64, and never in
# the x87 unit's extended precision.
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MORVANE_MINGW_TRIPLET i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
