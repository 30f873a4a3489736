#include "imageio/png_unfilter.h"

#include <cstring>

#if defined(__SSE2__) && !defined(MORVANE_NO_SIMD)
#include <emmintrin.h>
#define MORVANE_PNG_SSE2 1
#endif

namespace morvane::imageio::detail {
namespace {

// Paeth's predictor: of left a, above b and above-left c, the one nearest
// a + b - c, ties going to a, then b.
inline uint8_t paeth(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int sum = a + b - 2 * c;
    const int pc = sum < 0 ? -sum : sum;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The scalar loops, shared by both forms for what the vector form leaves.
void none(const uint8_t* in, uint8_t* out, std::size_t n) {
    if (in != out && n > 0) std::memcpy(out, in, n);
}

void sub(std::size_t bpp, const uint8_t* in, uint8_t* out, std::size_t from, std::size_t n) {
    std::size_t i = from;
    for (; i < bpp && i < n; ++i) out[i] = in[i];
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + out[i - bpp]);
}

void up(const uint8_t* in, uint8_t* out, const uint8_t* prev, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + prev[i]);
}

void average(std::size_t bpp, const uint8_t* in, uint8_t* out, const uint8_t* prev,
             std::size_t from, std::size_t n) {
    std::size_t i = from;
    for (; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + (prev[i] >> 1));
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + ((out[i - bpp] + prev[i]) >> 1));
}

void paethRow(std::size_t bpp, const uint8_t* in, uint8_t* out, const uint8_t* prev,
              std::size_t from, std::size_t n) {
    std::size_t i = from;
    // No pixel to the left: a and c are 0, so the prediction is b.
    for (; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + prev[i]);
    for (; i < n; ++i)
        out[i] = static_cast<uint8_t>(in[i] + paeth(out[i - bpp], prev[i], prev[i - bpp]));
}

// One byte a pixel: every byte waits on the one before, so the left byte
// is carried in a register rather than read back from the row just
// written, and Paeth's choice is made without branches.
void average1(const uint8_t* in, uint8_t* out, const uint8_t* prev, std::size_t n) {
    unsigned a = 0;
    for (std::size_t i = 0; i < n; ++i) {
        a = (in[i] + ((a + prev[i]) >> 1)) & 0xFF;
        out[i] = static_cast<uint8_t>(a);
    }
}

void paeth1(const uint8_t* in, uint8_t* out, const uint8_t* prev, std::size_t n) {
    if (n == 0) return;
    int a = static_cast<uint8_t>(in[0] + prev[0]);
    out[0] = static_cast<uint8_t>(a);
    for (std::size_t i = 1; i < n; ++i) {
        const int b = prev[i];
        const int c = prev[i - 1];
        const int bc = b - c;
        const int pa = bc < 0 ? -bc : bc;
        const int ac = a - c;
        const int pb = ac < 0 ? -ac : ac;
        const int sum = ac + bc;
        const int pc = sum < 0 ? -sum : sum;
        // a when pa is the least; else b unless pc is less than pb.
        const int notA = pb <= pc ? b : c;
        const int least = pb <= pc ? pb : pc;
        a = (in[i] + (pa <= least ? a : notA)) & 0xFF;
        out[i] = static_cast<uint8_t>(a);
    }
}

// Rows of one byte a pixel, each below the one before, each Average or
// Paeth: byte i of a row needs bytes i - 1 and i of the row above, so the
// rows' chains of left bytes can run side by side, each waiting only on
// itself. Which predictor a row takes is a branch that goes the same way
// along the whole row.
inline int paethPrediction(int a, int b, int c) {
    const int bc = b - c;
    const int pa = bc < 0 ? -bc : bc;
    const int ac = a - c;
    const int pb = ac < 0 ? -ac : ac;
    const int sum = ac + bc;
    const int pc = sum < 0 ? -sum : sum;
    const int notA = pb <= pc ? b : c;
    const int least = pb <= pc ? pb : pc;
    return pa <= least ? a : notA;
}

template <std::size_t N>
void serialRows1(const uint8_t* filters, const uint8_t* const* in, uint8_t* const* out,
                 const uint8_t* prev, std::size_t n) {
    bool paeth[N];
    const uint8_t* src[N];
    uint8_t* dst[N];
    int a[N] = {};  // nothing left of the first byte
    int c[N] = {};
    for (std::size_t k = 0; k < N; ++k) {
        paeth[k] = filters[k] == kFilterPaeth;
        src[k] = in[k];
        dst[k] = out[k];
    }
    for (std::size_t i = 0; i < n; ++i) {
        int b = prev[i];
#pragma GCC unroll 4
        for (std::size_t k = 0; k < N; ++k) {
            const int p = paeth[k] ? paethPrediction(a[k], b, c[k]) : (a[k] + b) >> 1;
            c[k] = b;
            a[k] = (src[k][i] + p) & 0xFF;
            dst[k][i] = static_cast<uint8_t>(a[k]);
            b = a[k];
        }
    }
}

#ifdef MORVANE_PNG_SSE2

void upVector(const uint8_t* in, uint8_t* out, const uint8_t* prev, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, b));
    }
    up(in, out, prev, i, n);
}

// The last pixel of v (bpp 1, 2 or 4 bytes) in every position.
inline __m128i lastPixel(__m128i v, std::size_t bpp) {
    if (bpp == 1) v = _mm_unpackhi_epi8(v, v);
    if (bpp <= 2) v = _mm_shufflehi_epi16(v, 0xFF);
    return _mm_shuffle_epi32(v, 0xFF);
}

// A running sum over pixels, 16 bytes a step: shifting by 1, 2, 4 ... pixels
// and adding gives each byte the sum of its own pixel column so far within
// the step; the last pixel of the step before carries the rest.
void subVector(std::size_t bpp, const uint8_t* in, uint8_t* out, std::size_t n) {
    __m128i carry = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (bpp == 1) x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        if (bpp <= 2) x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
        carry = lastPixel(x, bpp);
    }
    sub(bpp, in, out, i, n);
}

// One pixel of 3 or 4 bytes as 16-bit lanes, and back.
inline __m128i loadPixel(const uint8_t* p, std::size_t bpp) {
    int32_t v = 0;
    std::memcpy(&v, p, bpp);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

inline void storePixel(uint8_t* p, __m128i v, std::size_t bpp) {
    const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    std::memcpy(p, &packed, bpp);
}

void averageVector(std::size_t bpp, const uint8_t* in, uint8_t* out, const uint8_t* prev,
                   std::size_t n) {
    const __m128i mask = _mm_set1_epi16(0xFF);
    __m128i a = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + bpp <= n; i += bpp) {
        const __m128i b = loadPixel(prev + i, bpp);
        const __m128i x = loadPixel(in + i, bpp);
        a = _mm_and_si128(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), mask);
        storePixel(out + i, a, bpp);
    }
    average(bpp, in, out, prev, i, n);
}

void paethVector(std::size_t bpp, const uint8_t* in, uint8_t* out, const uint8_t* prev,
                 std::size_t n) {
    const __m128i mask = _mm_set1_epi16(0xFF);
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    __m128i c = zero;
    std::size_t i = 0;
    for (; i + bpp <= n; i += bpp) {
        const __m128i b = loadPixel(prev + i, bpp);
        const __m128i x = loadPixel(in + i, bpp);
        const __m128i bc = _mm_sub_epi16(b, c);  // p - a
        const __m128i ac = _mm_sub_epi16(a, c);  // p - b
        const __m128i sum = _mm_add_epi16(bc, ac);
        const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
        const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
        const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
        const __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
        const __m128i useA = _mm_cmpeq_epi16(smallest, pa);
        const __m128i useB = _mm_andnot_si128(useA, _mm_cmpeq_epi16(smallest, pb));
        const __m128i useC = _mm_andnot_si128(_mm_or_si128(useA, useB), mask);
        const __m128i predicted = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(useA, a), _mm_and_si128(useB, b)), _mm_and_si128(useC, c));
        a = _mm_and_si128(_mm_add_epi16(x, predicted), mask);
        storePixel(out + i, a, bpp);
        c = b;
    }
    paethRow(bpp, in, out, prev, i, n);
}

#endif

}  // namespace

void unfilterRowPlain(uint8_t filter, std::size_t bpp, const uint8_t* in, uint8_t* out,
                      const uint8_t* prev, std::size_t n) {
    switch (filter) {
        case kFilterSub: sub(bpp, in, out, 0, n); break;
        case kFilterUp: up(in, out, prev, 0, n); break;
        case kFilterAverage: average(bpp, in, out, prev, 0, n); break;
        case kFilterPaeth: paethRow(bpp, in, out, prev, 0, n); break;
        default: none(in, out, n); break;
    }
}

void unfilterRow(uint8_t filter, std::size_t bpp, const uint8_t* in, uint8_t* out,
                 const uint8_t* prev, std::size_t n) {
#ifdef MORVANE_PNG_SSE2
    const bool whole = bpp == 1 || bpp == 2 || bpp == 4;
    const bool pixelStep = bpp == 3 || bpp == 4;
    switch (filter) {
        case kFilterSub:
            if (whole) return subVector(bpp, in, out, n);
            break;
        case kFilterUp: return upVector(in, out, prev, n);
        case kFilterAverage:
            if (pixelStep) return averageVector(bpp, in, out, prev, n);
            break;
        case kFilterPaeth:
            if (pixelStep) return paethVector(bpp, in, out, prev, n);
            break;
        default: break;
    }
#endif
    if (bpp == 1 && filter == kFilterAverage) return average1(in, out, prev, n);
    if (bpp == 1 && filter == kFilterPaeth) return paeth1(in, out, prev, n);
    unfilterRowPlain(filter, bpp, in, out, prev, n);
}

void unfilterSerialRows1(std::size_t count, const uint8_t* filters, const uint8_t* const* in,
                         uint8_t* const* out, const uint8_t* prev, std::size_t n) {
    switch (count) {
        case 1: return serialRows1<1>(filters, in, out, prev, n);
        case 2: return serialRows1<2>(filters, in, out, prev, n);
        case 3: return serialRows1<3>(filters, in, out, prev, n);
        default: return serialRows1<4>(filters, in, out, prev, n);
    }
}

}  // namespace morvane::imageio::detail
