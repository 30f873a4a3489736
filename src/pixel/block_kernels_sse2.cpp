#include "common/simd.h"

#if MORVANE_HAVE_SSE2

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "common/sse2_helpers.h"
#include "pixel/block_kernels.h"

namespace morvane {

namespace {

constexpr int32_t kLanes = 16;

// The sum of the two 64-bit halves of a _mm_sad_epu8 result; within one
// block (at most 32 x 32 x 255) it is below 2^31.
int32_t blockSum(__m128i sums) { return static_cast<int32_t>(sse2::sumHalves(sums)); }

// 0xFF in every lane whose output bit is clear (a marked pixel), for the 16
// columns whose bits are first (columns 0 ... 7, most significant bit first)
// and second (columns 8 ... 15).
__m128i markedLanes(uint8_t first, uint8_t second, __m128i laneBits) {
    __m128i spread = _mm_cvtsi32_si128(first | (second << 8));
    spread = _mm_unpacklo_epi8(spread, spread);   // b0 b0 b1 b1
    spread = _mm_unpacklo_epi16(spread, spread);  // b0 x4, b1 x4
    spread = _mm_unpacklo_epi32(spread, spread);  // b0 x8, b1 x8
    return _mm_cmpeq_epi8(_mm_and_si128(spread, laneBits), _mm_setzero_si128());
}

// The block row is swept in column chunks of this many blocks, whose running
// sums (48 bytes a block) stay on the stack while the rows go by.
constexpr int32_t kChunkBlocks = 64;

// Rows of a block taken per visit: the running sums are loaded and stored
// once per group, and a group keeps only this many row streams open.
constexpr int32_t kRowGroup = 8;

// Per-lane running sums of one full block: the _mm_sad_epu8 sums of all grays
// and of marked grays, and the mark counts per byte lane (at most 2 per row,
// so below 256 for a block of 32 rows).
struct RunningSums {
    __m128i gray;
    __m128i marked;
    __m128i markedLanes;
};

// The marked lanes of the 32 columns of a full block whose output bits are
// the four bytes at bits: columns 0 ... 15 in *low, 16 ... 31 in *high.
void markedLanes32(const uint8_t* bits, __m128i laneBits, __m128i* low, __m128i* high) {
    uint32_t word;
    std::memcpy(&word, bits, sizeof word);
    __m128i spread = _mm_cvtsi32_si128(static_cast<int32_t>(word));  // b0 b1 b2 b3
    spread = _mm_unpacklo_epi8(spread, spread);                      // b0 b0 b1 b1 ...
    spread = _mm_unpacklo_epi16(spread, spread);                     // b0 x4 ... b3 x4
    const __m128i zero = _mm_setzero_si128();
    *low = _mm_cmpeq_epi8(_mm_and_si128(_mm_unpacklo_epi32(spread, spread), laneBits), zero);
    *high = _mm_cmpeq_epi8(_mm_and_si128(_mm_unpackhi_epi32(spread, spread), laneBits), zero);
}

// Measures the full blocks first ... first + count - 1 (count at most
// kChunkBlocks) of rows [top, bottom).
void measureFullBlocks(BlockStats* stats, RegionView region, OutputBitmap output, int32_t top,
                       int32_t bottom, int32_t first, int32_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i laneBits =
        _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const std::ptrdiff_t firstColumn = static_cast<std::ptrdiff_t>(kBlockSize) * first;
    RunningSums sums[kChunkBlocks];
    for (int32_t k = 0; k < count; ++k) sums[k] = {zero, zero, zero};

    const uint8_t* grayRows[kRowGroup];
    const uint8_t* bitRows[kRowGroup];
    for (int32_t r = top; r < bottom; r += kRowGroup) {
        const int32_t rows = std::min(kRowGroup, bottom - r);
        for (int32_t n = 0; n < rows; ++n) {
            grayRows[n] = regionRow(region, r + n) + firstColumn;
            bitRows[n] = outputRow(output, r + n) + firstColumn / 8;
        }
        for (int32_t k = 0; k < count; ++k) {
            __m128i gray = sums[k].gray;
            __m128i marked = sums[k].marked;
            __m128i markedLanes = sums[k].markedLanes;
            for (int32_t n = 0; n < rows; ++n) {
                const uint8_t* g = grayRows[n] + kBlockSize * k;
                const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
                const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 16));
                __m128i m0, m1;
                markedLanes32(bitRows[n] + 4 * k, laneBits, &m0, &m1);
                gray = _mm_add_epi64(gray,
                                     _mm_add_epi64(_mm_sad_epu8(g0, zero), _mm_sad_epu8(g1, zero)));
                marked =
                    _mm_add_epi64(marked, _mm_add_epi64(_mm_sad_epu8(_mm_and_si128(g0, m0), zero),
                                                        _mm_sad_epu8(_mm_and_si128(g1, m1), zero)));
                markedLanes = _mm_sub_epi8(_mm_sub_epi8(markedLanes, m0), m1);
            }
            sums[k] = {gray, marked, markedLanes};
        }
    }

    // The dark count needs the threshold, hence a second sweep, over rows the
    // first one has just brought into the cache. The running sums give way to
    // the per-block limit (in .gray) and dark counts per lane (in .marked).
    const int64_t pixels = static_cast<int64_t>(kBlockSize) * (bottom - top);
    for (int32_t k = 0; k < count; ++k) {
        BlockStats* block = &stats[first + k];
        setBlockMeans(block, blockSum(_mm_sad_epu8(sums[k].markedLanes, zero)),
                      blockSum(sums[k].marked), blockSum(sums[k].gray), pixels);
        const int32_t threshold = block->blockThreshold;
        sums[k].gray = _mm_set1_epi8(static_cast<char>(threshold));
        sums[k].marked = zero;
    }
    for (int32_t r = top; r < bottom; r += kRowGroup) {
        const int32_t rows = std::min(kRowGroup, bottom - r);
        for (int32_t n = 0; n < rows; ++n) grayRows[n] = regionRow(region, r + n) + firstColumn;
        for (int32_t k = 0; k < count; ++k) {
            const __m128i limit = sums[k].gray;
            __m128i dark = sums[k].marked;
            for (int32_t n = 0; n < rows; ++n) {
                const uint8_t* g = grayRows[n] + kBlockSize * k;
                const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
                const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 16));
                dark = _mm_sub_epi8(dark, _mm_cmpeq_epi8(_mm_min_epu8(g0, limit), g0));
                dark = _mm_sub_epi8(dark, _mm_cmpeq_epi8(_mm_min_epu8(g1, limit), g1));
            }
            sums[k].marked = dark;
        }
    }
    for (int32_t k = 0; k < count; ++k) {
        stats[first + k].darkCount = blockSum(_mm_sad_epu8(sums[k].marked, zero));
    }
}

}  // namespace

void measureBlockRowSse2(BlockStats* stats, RegionView region, OutputBitmap output, int32_t top,
                         int32_t bottom, int32_t blockColumns) {
    // Blocks of 32 columns that lie wholly inside the region take the row
    // sweep; a narrow last block (and any past the region's right edge, which
    // the grid never asks for) is measured on its own.
    const int32_t fullBlocks = std::min(blockColumns, region.width / kBlockSize);
    for (int32_t j = 0; j < fullBlocks; j += kChunkBlocks) {
        measureFullBlocks(stats, region, output, top, bottom, j,
                          std::min(kChunkBlocks, fullBlocks - j));
    }
    for (int32_t j = fullBlocks > 0 ? fullBlocks : 0; j < blockColumns; ++j) {
        const int32_t left = kBlockSize * j;
        const int32_t right = std::min(left + kBlockSize, region.width);
        measureBlockSse2(&stats[j], region, output, left, right, top, bottom);
    }
}

void measureBlockSse2(BlockStats* stats, RegionView region, OutputBitmap output, int32_t left,
                      int32_t right, int32_t top, int32_t bottom) {
    // Block columns start on byte boundaries of the output; anything else
    // would need the bits shifted, which no caller asks for.
    if ((left & 7) != 0) {
        measureBlockScalar(stats, region, output, left, right, top, bottom);
        return;
    }
    const int32_t width = right - left;
    // Whole groups of 16 columns go through the vector registers; the rest,
    // at most 15 columns of a narrow last block, one pixel at a time, so that
    // no byte right of the block is read.
    const int32_t vectorColumns = width >= 2 * kLanes ? 2 * kLanes : width >= kLanes ? kLanes : 0;
    const int32_t chunks = vectorColumns / kLanes;
    const __m128i zero = _mm_setzero_si128();
    const __m128i laneBits =
        _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);

    // Per-lane mark counts stay below 256: at most 32 rows of 2 chunks.
    __m128i graySums = zero;
    __m128i markedSums = zero;
    __m128i markedLaneCounts = zero;
    int32_t graySum = 0;
    int32_t markedSum = 0;
    int32_t marked = 0;
    for (int32_t r = top; r < bottom; ++r) {
        const uint8_t* gray = regionRow(region, r) + left;
        const uint8_t* bits = outputRow(output, r) + (left >> 3);
        for (int32_t q = 0; q < chunks; ++q) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + q * kLanes));
            const __m128i mark = markedLanes(bits[2 * q], bits[2 * q + 1], laneBits);
            graySums = _mm_add_epi64(graySums, _mm_sad_epu8(g, zero));
            markedSums = _mm_add_epi64(markedSums, _mm_sad_epu8(_mm_and_si128(g, mark), zero));
            markedLaneCounts = _mm_sub_epi8(markedLaneCounts, mark);
        }
        for (int32_t c = vectorColumns; c < width; ++c) {
            const int32_t g = gray[c];
            graySum += g;
            if ((bits[c >> 3] & (0x80u >> (c & 7))) == 0) {
                ++marked;
                markedSum += g;
            }
        }
    }
    graySum += blockSum(graySums);
    markedSum += blockSum(markedSums);
    marked += blockSum(_mm_sad_epu8(markedLaneCounts, zero));

    const int64_t pixels = static_cast<int64_t>(width) * (bottom - top);
    const int32_t threshold =
        marked == 0 ? 0 : static_cast<int32_t>(static_cast<double>(markedSum) / marked + 0.5);

    // The block is still in the first-level cache: counting the pixels at or
    // below the threshold in a second pass is cheaper than a histogram.
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
    __m128i darkLaneCounts = zero;
    int32_t dark = 0;
    for (int32_t r = top; r < bottom; ++r) {
        const uint8_t* gray = regionRow(region, r) + left;
        for (int32_t q = 0; q < chunks; ++q) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + q * kLanes));
            const __m128i atOrBelow = _mm_cmpeq_epi8(_mm_min_epu8(g, limit), g);
            darkLaneCounts = _mm_sub_epi8(darkLaneCounts, atOrBelow);
        }
        for (int32_t c = vectorColumns; c < width; ++c) dark += gray[c] <= threshold;
    }
    dark += blockSum(_mm_sad_epu8(darkLaneCounts, zero));

    stats->markedCount = marked;
    stats->blockThreshold = threshold;
    stats->meanGray =
        static_cast<int32_t>(static_cast<double>(graySum) / static_cast<double>(pixels) + 0.5);
    stats->darkCount = dark;
}

}  // namespace morvane

#endif
