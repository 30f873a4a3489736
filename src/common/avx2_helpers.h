// The small AVX2 steps that several AVX2 forms share. For files built with
// the AVX2 forms only (inside #if MORVANE_HAVE_AVX2); each function carries
// MORVANE_AVX2_FUNCTION, as its callers do.
#ifndef MORVANE_COMMON_AVX2_HELPERS_H
#define MORVANE_COMMON_AVX2_HELPERS_H

#include <immintrin.h>

#include <cstdint>

#include "common/simd.h"

namespace morvane::avx2 {

MORVANE_AVX2_FUNCTION inline __m256i load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

MORVANE_AVX2_FUNCTION inline __m128i load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The sum of the four 64-bit lanes, as _mm256_sad_epu8 leaves its sums.
MORVANE_AVX2_FUNCTION inline int64_t sumQuarters(__m256i sums) {
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si64(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)));
}

}  // namespace morvane::avx2

#endif
