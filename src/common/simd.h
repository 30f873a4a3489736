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

#endif
