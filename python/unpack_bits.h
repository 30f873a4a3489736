// The library's 1-bit rows as a byte a pixel: bit 0x80 >> (c % 8) of byte
// c / 8 is pixel c, a set bit white. A white pixel becomes `white` (1 for
// numpy's bool, 255 for OpenCV's 0/255 masks), a black one 0. The plain form
// is a table of the 8 pixels of each byte; the SSE2 form spreads 16 bytes
// over 128 pixels a step, the AVX2 form 4 bytes over 32, and both must give
// the plain form's bytes (the tests compare them on every tail length).
#ifndef MORVANE_PYTHON_UNPACK_BITS_H
#define MORVANE_PYTHON_UNPACK_BITS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace morvane::python {

// Entry [b]: the 8 pixels of byte b, leftmost in the lowest address, 1 for
// white, as one 64-bit word; multiplied by 255 every 1 becomes 255 with no
// carry between bytes.
struct BitTable {
    std::array<uint64_t, 256> pixels{};
};
constexpr BitTable makeBitTable() {
    BitTable t{};
    for (std::size_t b = 0; b < 256; ++b) {
        uint64_t word = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            // Byte i of the word in memory order, on either byte order.
            const uint64_t bit = (b >> (7 - i)) & 1u;
            word |= bit << (8 * i);
        }
        t.pixels[b] = word;
    }
    return t;
}
inline constexpr BitTable kBitTable = makeBitTable();

inline uint64_t pixelWord(uint8_t bits, uint8_t white) {
    uint64_t word = kBitTable.pixels[bits] * white;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// Pixels 8*from ... width - 1 of a row.
inline void unpackTail(const uint8_t* row, int32_t from, int32_t width, uint8_t white,
                       uint8_t* to) {
    const int32_t fullBytes = width / 8;
    for (int32_t i = from; i < fullBytes; ++i) {
        const uint64_t word = pixelWord(row[i], white);
        std::memcpy(to + 8 * static_cast<std::size_t>(i), &word, 8);
    }
    const int32_t tail = width % 8;
    if (tail != 0) {
        const uint64_t word = pixelWord(row[fullBytes], white);
        std::memcpy(to + 8 * static_cast<std::size_t>(fullBytes), &word,
                    static_cast<std::size_t>(tail));
    }
}

inline void unpackRowPlain(const uint8_t* row, int32_t width, uint8_t white, uint8_t* to) {
    unpackTail(row, 0, width, white, to);
}

#if defined(__SSE2__)
// 16 bytes of bits as 128 pixels: each byte repeated 2, then 4, then 8
// times, so that a vector of 16 pixels holds two bytes' worth, and lane k
// tested against bit 0x80 >> (k % 8).
inline void spread16(const uint8_t* bits, __m128i value, uint8_t* out) {
    const __m128i bit = _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
    const __m128i pairsLow = _mm_unpacklo_epi8(in, in);
    const __m128i pairsHigh = _mm_unpackhi_epi8(in, in);
    const __m128i quads[4] = {
        _mm_unpacklo_epi16(pairsLow, pairsLow), _mm_unpackhi_epi16(pairsLow, pairsLow),
        _mm_unpacklo_epi16(pairsHigh, pairsHigh), _mm_unpackhi_epi16(pairsHigh, pairsHigh)};
    for (int q = 0; q < 4; ++q) {
        const __m128i spread[2] = {_mm_unpacklo_epi32(quads[q], quads[q]),
                                   _mm_unpackhi_epi32(quads[q], quads[q])};
        for (int h = 0; h < 2; ++h) {
            const __m128i pixels =
                _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(spread[h], bit), bit), value);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * q + 16 * h), pixels);
        }
    }
}

inline void unpackRowSse2(const uint8_t* row, int32_t width, uint8_t white, uint8_t* to) {
    const __m128i value = _mm_set1_epi8(static_cast<char>(white));
    const int32_t fullBytes = width / 8;
    int32_t i = 0;
    for (; i + 16 <= fullBytes; i += 16) spread16(row + i, value, to + 8 * std::size_t(i));
    unpackTail(row, i, width, white, to);
}
#endif

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define MORVANE_UNPACK_AVX2 1
// 4 bytes of bits as 32 pixels a step: the 4 bytes in every 32-bit lane,
// each byte shuffled into the 8 lanes of its pixels (within each 128-bit
// half: bytes 0 and 1 in the low half, 2 and 3 in the high one).
__attribute__((target("avx2"))) inline void unpackRowAvx2(const uint8_t* row, int32_t width,
                                                          uint8_t white, uint8_t* to) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                            2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bit =
        _mm256_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32,
                         16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m256i value = _mm256_set1_epi8(static_cast<char>(white));
    const int32_t fullBytes = width / 8;
    int32_t i = 0;
    for (; i + 4 <= fullBytes; i += 4) {
        int32_t word;
        std::memcpy(&word, row + i, 4);
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(word), spread);
        const __m256i pixels =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit), value);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 8 * std::size_t(i)), pixels);
    }
    unpackTail(row, i, width, white, to);
}

inline bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The form the module runs: AVX2 where the processor has it, else SSE2,
// else the plain form.
inline void unpackRow(const uint8_t* row, int32_t width, uint8_t white, uint8_t* to) {
#if defined(MORVANE_UNPACK_AVX2)
    if (haveAvx2()) {
        unpackRowAvx2(row, width, white, to);
        return;
    }
#endif
#if defined(__SSE2__)
    unpackRowSse2(row, width, white, to);
#else
    unpackRowPlain(row, width, white, to);
#endif
}

}  // namespace morvane::python

#endif
