// Which vector instructions the inner loops may use. SSE2 is part of every
// x86-64 target and of the 32-bit builds (-msse2), so it needs no run-time
// check. Building with MORVANE_NO_SIMD (CMake option MORVANE_SIMD=OFF) keeps
// every loop in its plain form, which gives the same bits.
#ifndef MORVANE_COMMON_SIMD_H
#define MORVANE_COMMON_SIMD_H

#if !defined(MORVANE_NO_SIMD) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define MORVANE_HAVE_SSE2 1
#else
#define MORVANE_HAVE_SSE2 0
#endif

// AVX2 forms are compiled beside the SSE2 ones on 64-bit x86 with GCC or
// Clang, each function marked with MORVANE_AVX2_FUNCTION so that the rest of
// the library keeps the SSE2 baseline; a call takes the AVX2 kernel table
// (common/kernel_table.h) when cpuHasAvx2() says the processor and the
// operating system support them.
// On Windows the MinGW compiler cannot align the 32-byte spill slots of AVX
// code on the stack, so the build there assembles every aligned vector move
// as an unaligned one (-Wa,-muse-unaligned-vector-move, which the build
// defines MORVANE_UNALIGNED_VECTOR_MOVES for); without that, Windows builds
// leave the AVX2 forms out.
#if MORVANE_HAVE_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    (!defined(_WIN32) || defined(MORVANE_UNALIGNED_VECTOR_MOVES)) && !defined(MORVANE_NO_AVX2)
#define MORVANE_HAVE_AVX2 1
#define MORVANE_AVX2_FUNCTION __attribute__((target("avx2")))
#else
#define MORVANE_HAVE_AVX2 0
#endif

#endif
