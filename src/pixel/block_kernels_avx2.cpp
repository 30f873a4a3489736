#include "common/simd.h"

#if MORVANE_HAVE_AVX2

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "common/avx2_helpers.h"
#include "pixel/block_kernels.h"

namespace morvane {

namespace {

// As in the SSE2 form: the block row is swept in column chunks of this many
// blocks, whose running sums (96 bytes a block) stay on the stack while the
// rows go by, and a visit to a block takes this many of its rows.
constexpr int32_t kChunkBlocks = 64;
constexpr int32_t kRowGroup = 8;

// The sum of the 32 byte lanes of counts.
MORVANE_AVX2_FUNCTION int32_t sumLanes(__m256i counts) {
    // At most 32 x 255.
    return static_cast<int32_t>(avx2::sumQuarters(_mm256_sad_epu8(counts, _mm256_setzero_si256())));
}

// 0xFF in every lane whose output bit is clear (a marked pixel), for the 32
// columns of a full block whose bits are the four bytes at bits.
MORVANE_AVX2_FUNCTION __m256i markedLanes32(const uint8_t* bits) {
    int32_t word;
    std::memcpy(&word, bits, sizeof word);
    // Byte q of the word to lanes 8q ... 8q + 7, each lane then testing its
    // own bit, most significant first.
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(word), _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2,
                                                  2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i laneBits = _mm256_set1_epi64x(0x0102040810204080);
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, laneBits), _mm256_setzero_si256());
}

// Per-lane running sums of one full block: the _mm256_sad_epu8 sums of all
// grays and of marked grays, and the mark counts per byte lane (at most 1 per
// row, so at most 32).
struct RunningSums {
    __m256i gray;
    __m256i marked;
    __m256i markedLanes;
};

// Measures the full blocks first ... first + count - 1 (count at most
// kChunkBlocks) of rows [top, bottom).
MORVANE_AVX2_FUNCTION void measureFullBlocks(BlockStats* stats, RegionView region,
                                             OutputBitmap output, int32_t top, int32_t bottom,
                                             int32_t first, int32_t count) {
    const __m256i zero = _mm256_setzero_si256();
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
            __m256i gray = sums[k].gray;
            __m256i marked = sums[k].marked;
            __m256i markedLanes = sums[k].markedLanes;
            for (int32_t n = 0; n < rows; ++n) {
                const __m256i g = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(grayRows[n] + kBlockSize * k));
                const __m256i m = markedLanes32(bitRows[n] + 4 * k);
                gray = _mm256_add_epi64(gray, _mm256_sad_epu8(g, zero));
                marked = _mm256_add_epi64(marked, _mm256_sad_epu8(_mm256_and_si256(g, m), zero));
                markedLanes = _mm256_sub_epi8(markedLanes, m);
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
        setBlockMeans(block, sumLanes(sums[k].markedLanes), avx2::sumQuarters(sums[k].marked),
                      avx2::sumQuarters(sums[k].gray), pixels);
        const int32_t threshold = block->blockThreshold;
        sums[k].gray = _mm256_set1_epi8(static_cast<char>(threshold));
        sums[k].marked = zero;
    }
    for (int32_t r = top; r < bottom; r += kRowGroup) {
        const int32_t rows = std::min(kRowGroup, bottom - r);
        for (int32_t n = 0; n < rows; ++n) grayRows[n] = regionRow(region, r + n) + firstColumn;
        for (int32_t k = 0; k < count; ++k) {
            const __m256i limit = sums[k].gray;
            __m256i dark = sums[k].marked;
            for (int32_t n = 0; n < rows; ++n) {
                const __m256i g = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(grayRows[n] + kBlockSize * k));
                dark = _mm256_sub_epi8(dark, _mm256_cmpeq_epi8(_mm256_min_epu8(g, limit), g));
            }
            sums[k].marked = dark;
        }
    }
    for (int32_t k = 0; k < count; ++k) stats[first + k].darkCount = sumLanes(sums[k].marked);
}

}  // namespace

MORVANE_AVX2_FUNCTION void measureBlockRowAvx2(BlockStats* stats, RegionView region,
                                               OutputBitmap output, int32_t top, int32_t bottom,
                                               int32_t blockColumns) {
    // Blocks of 32 columns that lie wholly inside the region take the row
    // sweep; a narrow last block (and any past the region's right edge, which
    // the grid never asks for) goes to the SSE2 form, which reads no byte
    // right of it.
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

}  // namespace morvane

#endif
