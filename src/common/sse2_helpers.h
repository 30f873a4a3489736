// The small SSE2 steps that several vector forms share. For files built with
// the SSE2 forms only (inside #if MORVANE_HAVE_SSE2).
#ifndef MORVANE_COMMON_SSE2_HELPERS_H
#define MORVANE_COMMON_SSE2_HELPERS_H

#include <emmintrin.h>

#include <cstdint>

namespace morvane::sse2 {

// Unaligned loads and stores through __m128i, which may alias any type, so
// that byte rows, 16-bit sums and 64-bit profiles can all be reached.
inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// The sum of the two 64-bit lanes, as _mm_sad_epu8 leaves its sums.
inline int64_t sumHalves(__m128i sums) {
    const __m128i total = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
#if defined(__x86_64__) || defined(_M_X64)
    return _mm_cvtsi128_si64(total);
#else
    // 32-bit x86 has no move of a 64-bit lane to a general register.
    int64_t value;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&value), total);
    return value;
#endif
}

}  // namespace morvane::sse2

#endif
