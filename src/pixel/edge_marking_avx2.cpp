#include "common/simd.h"

#if MORVANE_HAVE_AVX2

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "pixel/edge_marking_kernels.h"

namespace morvane {

namespace {

constexpr int32_t kFirstColumn = 8;
constexpr int32_t kLanes = 32;

// The groups do not go down the whole region but down bands of
// kEdgeMarkingBandRows centre rows; see the header for why.
constexpr int32_t kBandRows = kEdgeMarkingBandRows;

// Sobel differences lie in -1020 ... 1020, so a threshold beyond +-1021
// decides every test as +-1021 does; clamped, the threshold and the bounds
// derived from it fit 16-bit lanes.
constexpr int32_t kThresholdLimit = 1021;

// Where the byte shuffle of maskBytes takes byte q of each 16-column half
// from: the packed compare results hold the even columns 0, 2, ... 14 in
// bytes 0 ... 7 and the odd columns in bytes 8 ... 15, and byte q of the
// result is column 8 (q / 8) + 7 - q % 8, the column of bit q % 8 in output
// byte q / 8 (leftmost pixel in the most significant bit).
constexpr std::array<char, 32> makeMaskOrder() {
    std::array<char, 32> order{};
    for (std::size_t q = 0; q < order.size(); ++q) {
        const auto inHalf = static_cast<int32_t>(q % 16);
        const int32_t column = inHalf / 8 * 8 + 7 - inHalf % 8;
        order[q] = static_cast<char>(column % 2 == 0 ? column / 2 : 8 + column / 2);
    }
    return order;
}

constexpr std::array<char, 32> kMaskOrder = makeMaskOrder();

// The vectors that every group of the walk uses: the clamped threshold as
// the two bounds that the 16-bit compares test against (g > t - 1 is g >= t,
// and 1 - t > g is -g >= t), the low-byte mask that splits bytes into lanes,
// and the mask byte order.
struct Constants {
    __m256i belowLow, aboveHigh, lowByte, maskOrder;
};

MORVANE_AVX2_FUNCTION Constants constantsOf(int32_t edgeThreshold) {
    const int32_t t = edgeThreshold < -kThresholdLimit  ? -kThresholdLimit
                      : edgeThreshold > kThresholdLimit ? kThresholdLimit
                                                        : edgeThreshold;
    return {_mm256_set1_epi16(static_cast<int16_t>(t - 1)),
            _mm256_set1_epi16(static_cast<int16_t>(1 - t)), _mm256_set1_epi16(0x00FF),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kMaskOrder.data()))};
}

// Thirty-two source bytes as two vectors of 16-bit lanes: the bytes at even
// offsets and the bytes at odd offsets, within each 16-byte half. Two loads
// one column apart then give every column of a 3-wide window without a byte
// shuffle.
struct Lanes {
    __m256i even, odd;
};

MORVANE_AVX2_FUNCTION inline Lanes loadLanes(const uint8_t* p, __m256i lowByte) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return {_mm256_and_si256(bytes, lowByte), _mm256_srli_epi16(bytes, 8)};
}

// What one source row gives to the windows it belongs to, for the 32 columns
// c ... c + 31 (p points at column c): its column differences
// s(c' - 1) - s(c' + 1), which make gx, and its weighted row sums
// s(c' - 1) + 2 s(c') + s(c' + 1), which make gy, each for the even and the
// odd columns of each 16-column half.
struct RowTerms {
    __m256i differenceEven, differenceOdd, sumEven, sumOdd;
};

MORVANE_AVX2_FUNCTION inline RowTerms rowTerms(const uint8_t* p, __m256i lowByte) {
    const Lanes x0 = loadLanes(p - 1, lowByte);
    const Lanes x1 = loadLanes(p + 1, lowByte);
    // x0.odd is column c + 2k and x1.even column c + 2k + 1: the centre of
    // one sum is a side of the other.
    const __m256i inner = _mm256_add_epi16(x0.odd, x1.even);
    return {_mm256_sub_epi16(x0.even, x1.even), _mm256_sub_epi16(x0.odd, x1.odd),
            _mm256_add_epi16(_mm256_add_epi16(x0.even, x0.odd), inner),
            _mm256_add_epi16(inner, _mm256_add_epi16(x1.even, x1.odd))};
}

// The test results of the even and the odd columns of a group as the four
// output bytes of its columns: byte j of the result (bits 8 j ... 8 j + 7) is
// output byte j of the group, bit 0x80 >> k for column c + 8 j + k.
MORVANE_AVX2_FUNCTION inline uint32_t maskBytes(__m256i even, __m256i odd, __m256i order) {
    const __m256i packed = _mm256_packs_epi16(even, odd);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(packed, order)));
}

// Clears `marks` (as maskBytes gives them) in the four output bytes at out,
// as one 32-bit word: this form runs on x86 only, which stores the low byte
// of a word first, so byte j of `marks` meets output byte j. One word costs
// a quarter of four byte-wise updates, and a third of the groups mark.
inline void clearMarks(uint8_t* out, uint32_t marks) {
    uint32_t word;
    std::memcpy(&word, out, sizeof word);
    word &= ~marks;
    std::memcpy(out, &word, sizeof word);
}

// Most of a page is flat: one test tells whether any of the 32 columns marks
// anything, so that the bit work is skipped where nothing is marked.
MORVANE_AVX2_FUNCTION inline bool anyMark(__m256i gxEven, __m256i gxOdd, __m256i gyEven,
                                          __m256i gyOdd, const Constants& k) {
    // g > t - 1 or 1 - t > g is |g| > t - 1 (for t below 1 both hold for
    // every g); the differences lie within +-1020, so |g| is exact.
    const __m256i largest =
        _mm256_max_epi16(_mm256_max_epi16(_mm256_abs_epi16(gxEven), _mm256_abs_epi16(gxOdd)),
                         _mm256_max_epi16(_mm256_abs_epi16(gyEven), _mm256_abs_epi16(gyOdd)));
    const __m256i hit = _mm256_cmpgt_epi16(largest, k.belowLow);
    return _mm256_testz_si256(hit, hit) == 0;
}

// Clears the marks of the 32 columns whose first output bytes in the three
// rows are outAbove, outCentre and outBelow, given their differences (even
// and odd columns apart).
MORVANE_AVX2_FUNCTION void clearGroupMarks(__m256i gxEven, __m256i gxOdd, __m256i gyEven,
                                           __m256i gyOdd, const Constants& k, uint8_t* outAbove,
                                           uint8_t* outCentre, uint8_t* outBelow) {
    const uint64_t right = maskBytes(_mm256_cmpgt_epi16(gxEven, k.belowLow),
                                     _mm256_cmpgt_epi16(gxOdd, k.belowLow), k.maskOrder);
    const uint64_t left = maskBytes(_mm256_cmpgt_epi16(k.aboveHigh, gxEven),
                                    _mm256_cmpgt_epi16(k.aboveHigh, gxOdd), k.maskOrder);
    const uint32_t down = maskBytes(_mm256_cmpgt_epi16(gyEven, k.belowLow),
                                    _mm256_cmpgt_epi16(gyOdd, k.belowLow), k.maskOrder);
    const uint32_t up = maskBytes(_mm256_cmpgt_epi16(k.aboveHigh, gyEven),
                                  _mm256_cmpgt_epi16(k.aboveHigh, gyOdd), k.maskOrder);
    // Every byte that the group could mark is rewritten, marked or not: in
    // a group that marks anything, the branches that would tell them apart
    // are hard to predict and cost more than the writes. All of them are
    // bytes that the plain walk of these columns may clear.
    clearMarks(outAbove, up);
    clearMarks(outBelow, down);
    // Centre-row marks of the six bytes outCentre[-1] ... outCentre[4], byte
    // i of `row` for outCentre[i - 1]. One column to the right is one bit lower in a
    // byte, the lowest bit moving to the highest of the next byte; one
    // column to the left the other way round.
    constexpr uint64_t kLowBits = 0x0101010101010101u, kHighBits = 0x8080808080808080u;
    const uint64_t rightBytes = right << 8, leftBytes = left << 8;
    const uint64_t row = ((rightBytes & ~kLowBits) >> 1) | ((rightBytes & kLowBits) << 15) |
                         ((leftBytes & ~kHighBits) << 1) | ((leftBytes & kHighBits) >> 15);
    outCentre[-1] = static_cast<uint8_t>(outCentre[-1] & ~row);
    clearMarks(outCentre, static_cast<uint32_t>(row >> 8));
    outCentre[4] = static_cast<uint8_t>(outCentre[4] & ~(row >> 40));
}

// The groups of a row: the first at column kFirstColumn, each next one 32
// columns on, except the last, which begins at lastStart, the last multiple
// of 8 that leaves 32 columns up to the last examined one. It may overlap the
// group before it; the overlap is marked twice, to the same bits.
struct Groups {
    int32_t count, lastStart;
};

int32_t groupColumn(const Groups& groups, int32_t g) {
    const int32_t column = kFirstColumn + g * kLanes;
    return column < groups.lastStart ? column : groups.lastStart;
}

// The marks of centre rows firstRow ... lastRow in the group that begins at
// `column`. The group goes down the band on its own, its running terms in
// registers: the sum of the last two rows' column differences, the last
// row's column differences and the row sums of the last two rows, even and
// odd lanes apart. A group reads a short piece of each row, too short for
// the hardware to see a stream, so each row's piece of the group that begins
// at column `ahead` is asked for while this one is at work.
MORVANE_AVX2_FUNCTION void markGroupAvx2(const RegionView& region, const OutputBitmap& bitmap,
                                         int32_t firstRow, int32_t lastRow, int32_t column,
                                         int32_t ahead, const Constants& k) {
    const RowTerms a = rowTerms(regionRow(region, firstRow - 1) + column, k.lowByte);
    const RowTerms b = rowTerms(regionRow(region, firstRow) + column, k.lowByte);
    __m256i pairSumEven = _mm256_add_epi16(a.differenceEven, b.differenceEven);
    __m256i pairSumOdd = _mm256_add_epi16(a.differenceOdd, b.differenceOdd);
    __m256i lastEven = b.differenceEven, lastOdd = b.differenceOdd;
    __m256i olderSumEven = a.sumEven, olderSumOdd = a.sumOdd;
    __m256i lastSumEven = b.sumEven, lastSumOdd = b.sumOdd;
    // Row n is read once and completes the window of centre row n - 1. The
    // rows are stepped through as offsets from the top row, formed at
    // pointer width, so that no address is formed beyond the last row.
    const std::ptrdiff_t sourceStride = region.stride, outputStride = bitmap.stride;
    std::ptrdiff_t sourceOffset = -(firstRow + 1) * sourceStride;
    std::ptrdiff_t outputOffset = -(firstRow - 1) * outputStride;
    uint8_t* const outColumn = bitmap.topRow + (column >> 3);
    for (int32_t n = firstRow + 1; n <= lastRow + 1; ++n) {
        const uint8_t* source = region.topLeft + sourceOffset;
        sourceOffset -= sourceStride;
        uint8_t* outAbove = outColumn + outputOffset;
        outputOffset -= outputStride;
        const RowTerms t = rowTerms(source + column, k.lowByte);
        _mm_prefetch(reinterpret_cast<const char*>(source + ahead), _MM_HINT_T0);
        const __m256i pairEven = _mm256_add_epi16(lastEven, t.differenceEven);
        const __m256i pairOdd = _mm256_add_epi16(lastOdd, t.differenceOdd);
        const __m256i gxEven = _mm256_add_epi16(pairSumEven, pairEven);
        const __m256i gxOdd = _mm256_add_epi16(pairSumOdd, pairOdd);
        const __m256i gyEven = _mm256_sub_epi16(olderSumEven, t.sumEven);
        const __m256i gyOdd = _mm256_sub_epi16(olderSumOdd, t.sumOdd);
        pairSumEven = pairEven;
        pairSumOdd = pairOdd;
        lastEven = t.differenceEven;
        lastOdd = t.differenceOdd;
        olderSumEven = lastSumEven;
        olderSumOdd = lastSumOdd;
        lastSumEven = t.sumEven;
        lastSumOdd = t.sumOdd;
        if (anyMark(gxEven, gxOdd, gyEven, gyOdd, k)) {
            clearGroupMarks(gxEven, gxOdd, gyEven, gyOdd, k, outAbove, outAbove - outputStride,
                            outAbove - 2 * outputStride);
        }
    }
}

}  // namespace

MORVANE_AVX2_FUNCTION void markEdgeRegionAvx2(RegionView region, OutputBitmap bitmap,
                                              int32_t firstRow, int32_t lastRow, int32_t lastColumn,
                                              int32_t edgeThreshold) {
    // Rows too short for one group of 32 columns.
    if (lastColumn - kFirstColumn + 1 < kLanes) {
        markEdgeRegionSse2(region, bitmap, firstRow, lastRow, lastColumn, edgeThreshold);
        return;
    }
    const Constants k = constantsOf(edgeThreshold);
    const int32_t lastStart = (lastColumn + 1 - kLanes) / 8 * 8;
    const Groups groups = {(lastStart - kFirstColumn + kLanes - 1) / kLanes + 1, lastStart};
    // The first column left to the plain walk; the groups' loads reach one
    // column past the last of them, lastStart + 32, at most lastColumn + 1.
    const int32_t plainStart = lastStart + kLanes;
    // Prefetches run this many columns ahead: four groups, two cache lines.
    constexpr int32_t kAheadColumns = 4 * kLanes;

    // Band by band down the region, the groups of a band left to right, so
    // that the rows a group reads are still at hand for the next group,
    // which shares their cache lines. The last band takes what is left; the
    // step is taken only when a further band exists, so it cannot overflow.
    for (int32_t bandFirst = firstRow;; bandFirst += kBandRows) {
        const bool lastBand = lastRow - bandFirst < kBandRows;
        const int32_t bandLast = lastBand ? lastRow : bandFirst + kBandRows - 1;
        for (int32_t g = 0; g < groups.count; ++g) {
            const int32_t column = groupColumn(groups, g);
            // Within the columns that the groups read.
            const int32_t ahead =
                lastStart - column > kAheadColumns ? column + kAheadColumns : lastStart;
            markGroupAvx2(region, bitmap, bandFirst, bandLast, column, ahead, k);
        }
        // The last columns of the band, fewer than 8, by the plain walk while
        // the band's rows are still at hand.
        if (plainStart <= lastColumn) {
            for (int32_t r = bandFirst; r <= bandLast; ++r) {
                markEdgeGroupsScalar(regionRow(region, r - 1), regionRow(region, r),
                                     regionRow(region, r + 1), outputRow(bitmap, r - 1),
                                     outputRow(bitmap, r), outputRow(bitmap, r + 1), plainStart,
                                     lastColumn, edgeThreshold);
            }
        }
        if (lastBand) break;
    }
}

}  // namespace morvane

#endif
