#include "common/simd.h"

#if MORVANE_HAVE_SSE2

#include <emmintrin.h>

#include "common/bit_order.h"
#include "pixel/edge_marking_kernels.h"

namespace morvane {

namespace {

constexpr int32_t kFirstColumn = 8;
constexpr int32_t kLanes = 16;

// The region walk goes down strips of this many 16-column groups (512
// columns), so that the running terms of a strip, 128 bytes a group, stay at
// 4 KB on the stack however wide a row is.
constexpr int32_t kChunkVectors = 32;

// The strips do not go down the whole region but down bands of
// kEdgeMarkingBandRows centre rows; see the header for why.
constexpr int32_t kBandRows = kEdgeMarkingBandRows;

// Sobel differences lie in -1020 ... 1020, so a threshold beyond +-1021
// decides every test as +-1021 does; clamped, the threshold and the bounds
// derived from it fit 16-bit lanes.
constexpr int32_t kThresholdLimit = 1021;

// Sixteen source bytes as two vectors of 16-bit lanes: the bytes at even
// offsets and the bytes at odd offsets. Two loads one column apart then give
// every column of a 3-wide window without a byte shuffle.
struct Lanes {
    __m128i even, odd;
};

Lanes loadLanes(const uint8_t* p, __m128i lowByte) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return {_mm_and_si128(bytes, lowByte), _mm_srli_epi16(bytes, 8)};
}

// What one source row gives to the windows it belongs to, for the 16 columns
// c ... c + 15 (p points at column c): its column differences
// s(c' - 1) - s(c' + 1), which make gx, and its weighted row sums
// s(c' - 1) + 2 s(c') + s(c' + 1), which make gy, each for the even columns
// c + 2k and the odd columns c + 2k + 1.
struct RowTerms {
    __m128i differenceEven, differenceOdd, sumEven, sumOdd;
};

RowTerms rowTerms(const uint8_t* p, __m128i lowByte) {
    const Lanes x0 = loadLanes(p - 1, lowByte);
    const Lanes x1 = loadLanes(p + 1, lowByte);
    // x0.odd is column c + 2k and x1.even column c + 2k + 1: the centre of
    // one sum is a side of the other.
    const __m128i inner = _mm_add_epi16(x0.odd, x1.even);
    return {_mm_sub_epi16(x0.even, x1.even), _mm_sub_epi16(x0.odd, x1.odd),
            _mm_add_epi16(_mm_add_epi16(x0.even, x0.odd), inner),
            _mm_add_epi16(inner, _mm_add_epi16(x1.even, x1.odd))};
}

// Bit i for column c + i, from the test results of columns c + 2k (even) and
// c + 2k + 1 (odd): the low byte of each lane carries the even column and the
// high byte the odd one, which puts the bytes in column order.
uint32_t columnMask(__m128i even, __m128i odd) {
    const __m128i bytes = _mm_or_si128(_mm_srli_epi16(even, 8), _mm_slli_epi16(odd, 8));
    return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
}

// Clears the marks of columns c ... c + 15 (bit i for column c + i) in the two
// output bytes that begin at out, whose first pixel is column c.
void clearMarks(uint8_t* out, uint32_t marks) {
    out[0] = static_cast<uint8_t>(out[0] & ~kReversedBits[marks & 0xFFu]);
    out[1] = static_cast<uint8_t>(out[1] & ~kReversedBits[(marks >> 8) & 0xFFu]);
}

// The clamped threshold as the two bounds that the 16-bit compares test
// against: g > t - 1 is g >= t, and 1 - t > g is -g >= t.
struct Bounds {
    __m128i belowLow, aboveHigh;
};

Bounds boundsOf(int32_t edgeThreshold) {
    const int32_t t = edgeThreshold < -kThresholdLimit  ? -kThresholdLimit
                      : edgeThreshold > kThresholdLimit ? kThresholdLimit
                                                        : edgeThreshold;
    return {_mm_set1_epi16(static_cast<int16_t>(t - 1)),
            _mm_set1_epi16(static_cast<int16_t>(1 - t))};
}

// Most of a page is flat: one test tells whether any of the 16 columns marks
// anything, so that the bit work is skipped where nothing is marked.
bool anyMark(__m128i gxEven, __m128i gxOdd, __m128i gyEven, __m128i gyOdd, const Bounds& b) {
    const __m128i highest =
        _mm_max_epi16(_mm_max_epi16(gxEven, gxOdd), _mm_max_epi16(gyEven, gyOdd));
    const __m128i lowest =
        _mm_min_epi16(_mm_min_epi16(gxEven, gxOdd), _mm_min_epi16(gyEven, gyOdd));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(highest, b.belowLow),
                                          _mm_cmpgt_epi16(b.aboveHigh, lowest))) != 0;
}

// Clears the marks of the 16 columns that begin at output byte `byte` of the
// centre row, given their differences (even and odd columns apart).
void clearGroupMarks(__m128i gxEven, __m128i gxOdd, __m128i gyEven, __m128i gyOdd, const Bounds& b,
                     uint8_t* outAbove, uint8_t* outCentre, uint8_t* outBelow, int32_t byte) {
    const uint32_t right =
        columnMask(_mm_cmpgt_epi16(gxEven, b.belowLow), _mm_cmpgt_epi16(gxOdd, b.belowLow));
    const uint32_t left =
        columnMask(_mm_cmpgt_epi16(b.aboveHigh, gxEven), _mm_cmpgt_epi16(b.aboveHigh, gxOdd));
    const uint32_t down =
        columnMask(_mm_cmpgt_epi16(gyEven, b.belowLow), _mm_cmpgt_epi16(gyOdd, b.belowLow));
    const uint32_t up =
        columnMask(_mm_cmpgt_epi16(b.aboveHigh, gyEven), _mm_cmpgt_epi16(b.aboveHigh, gyOdd));
    // Every byte that the group could mark is rewritten, marked or not: in
    // a group that marks anything, the branches that would tell them apart
    // are hard to predict and cost more than the writes. All of them are
    // bytes that the plain walk of these columns may clear.
    clearMarks(outAbove + byte, up);
    clearMarks(outBelow + byte, down);
    // Centre-row marks of columns c - 1 ... c + 16 as bits 0 ... 17; the
    // two outer ones fall into the neighbouring bytes.
    const uint32_t row = (right << 2) | left;
    clearMarks(outCentre + byte, row >> 1);
    outCentre[byte - 1] = static_cast<uint8_t>(outCentre[byte - 1] & ~(row & 0x1u));
    outCentre[byte + 2] = static_cast<uint8_t>(outCentre[byte + 2] & ~((row >> 10) & 0x80u));
}

// Per 16-column position, the running terms of the rows already read: the
// sum of the last two rows' column differences, the last row's column
// differences, and the row sums of the last two rows, in the slot of their
// row's parity. Even and odd lanes apart, eight vectors in all.
constexpr int32_t kPairSum = 0, kLastDifference = 2, kRowSum = 4;
constexpr int32_t kTermVectors = 8;
constexpr int32_t kTermsPerStrip = kChunkVectors * kTermVectors * 8;

// The source piece that the walk will read one strip later: for each row m
// that a strip reads, columns chunk ... of row m + rowShift, `vectors` groups
// wide, as long as that row is at most lastRow (-1 for none). A strip reads
// a short piece of each row, too short for the hardware to see a stream, so
// the walk asks for the next strip's pieces while it works on the current one.
struct Prefetch {
    int32_t rowShift, chunk, vectors, lastRow;
};

void prefetchPiece(const RegionView& region, const Prefetch& ahead, int32_t m) {
    if (m > ahead.lastRow - ahead.rowShift) return;
    const char* p =
        reinterpret_cast<const char*>(regionRow(region, m + ahead.rowShift) + ahead.chunk);
    // One request per 64 bytes, none past the last byte that the piece's
    // groups read (column chunk + 16 * vectors).
    for (int32_t o = 0; o <= ahead.vectors * kLanes; o += 64) {
        _mm_prefetch(p + o, _MM_HINT_T0);
    }
}

// The marks of centre rows firstRow ... lastRow in the `vectors` 16-column
// groups (at most kChunkVectors) that begin at column `chunk`, with the
// running terms kept in `terms`.
void markStripSse2(const RegionView& region, const OutputBitmap& bitmap, int32_t firstRow,
                   int32_t lastRow, int32_t chunk, int32_t vectors, const Prefetch& ahead,
                   const Bounds& bounds, __m128i lowByte, int16_t* terms) {
    const auto slot = [&](int32_t v, int32_t term) {
        return reinterpret_cast<__m128i*>(terms + (v * kTermVectors + term) * 8);
    };
    const auto load = [](__m128i* p) { return _mm_loadu_si128(p); };
    const auto store = [](__m128i* p, __m128i value) { _mm_storeu_si128(p, value); };

    const uint8_t* first = regionRow(region, firstRow - 1) + chunk;
    const uint8_t* second = regionRow(region, firstRow) + chunk;
    const int32_t firstSlot = kRowSum + 2 * ((firstRow - 1) & 1);
    const int32_t secondSlot = kRowSum + 2 * (firstRow & 1);
    prefetchPiece(region, ahead, firstRow - 1);
    prefetchPiece(region, ahead, firstRow);
    for (int32_t v = 0; v < vectors; ++v) {
        const RowTerms a = rowTerms(first + v * kLanes, lowByte);
        const RowTerms b = rowTerms(second + v * kLanes, lowByte);
        store(slot(v, kPairSum), _mm_add_epi16(a.differenceEven, b.differenceEven));
        store(slot(v, kPairSum + 1), _mm_add_epi16(a.differenceOdd, b.differenceOdd));
        store(slot(v, kLastDifference), b.differenceEven);
        store(slot(v, kLastDifference + 1), b.differenceOdd);
        store(slot(v, firstSlot), a.sumEven);
        store(slot(v, firstSlot + 1), a.sumOdd);
        store(slot(v, secondSlot), b.sumEven);
        store(slot(v, secondSlot + 1), b.sumOdd);
    }

    // Row n is read once and completes the window of centre row n - 1.
    for (int32_t n = firstRow + 1; n <= lastRow + 1; ++n) {
        const uint8_t* source = regionRow(region, n) + chunk;
        uint8_t* outAbove = outputRow(bitmap, n - 2);
        uint8_t* outCentre = outputRow(bitmap, n - 1);
        uint8_t* outBelow = outputRow(bitmap, n);
        // Rows n - 2 and n share a parity, so the slot holds row n - 2.
        const int32_t sumSlot = kRowSum + 2 * (n & 1);
        prefetchPiece(region, ahead, n);
        for (int32_t v = 0; v < vectors; ++v) {
            const RowTerms t = rowTerms(source + v * kLanes, lowByte);
            const __m128i pairEven =
                _mm_add_epi16(load(slot(v, kLastDifference)), t.differenceEven);
            const __m128i pairOdd =
                _mm_add_epi16(load(slot(v, kLastDifference + 1)), t.differenceOdd);
            const __m128i gxEven = _mm_add_epi16(load(slot(v, kPairSum)), pairEven);
            const __m128i gxOdd = _mm_add_epi16(load(slot(v, kPairSum + 1)), pairOdd);
            const __m128i gyEven = _mm_sub_epi16(load(slot(v, sumSlot)), t.sumEven);
            const __m128i gyOdd = _mm_sub_epi16(load(slot(v, sumSlot + 1)), t.sumOdd);
            store(slot(v, kPairSum), pairEven);
            store(slot(v, kPairSum + 1), pairOdd);
            store(slot(v, kLastDifference), t.differenceEven);
            store(slot(v, kLastDifference + 1), t.differenceOdd);
            store(slot(v, sumSlot), t.sumEven);
            store(slot(v, sumSlot + 1), t.sumOdd);
            if (anyMark(gxEven, gxOdd, gyEven, gyOdd, bounds)) {
                clearGroupMarks(gxEven, gxOdd, gyEven, gyOdd, bounds, outAbove, outCentre, outBelow,
                                (chunk + v * kLanes) >> 3);
            }
        }
    }
}

}  // namespace

void markEdgeRegionSse2(RegionView region, OutputBitmap bitmap, int32_t firstRow, int32_t lastRow,
                        int32_t lastColumn, int32_t edgeThreshold) {
    const Bounds bounds = boundsOf(edgeThreshold);
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const int32_t vectorEnd = kFirstColumn + (lastColumn - kFirstColumn + 1) / kLanes * kLanes;
    alignas(16) int16_t terms[kTermsPerStrip];
    constexpr int32_t kStripColumns = kChunkVectors * kLanes;
    // The groups of the strip that begins at column chunk.
    const auto vectorsFrom = [&](int32_t chunk) {
        const int32_t remaining = (vectorEnd - chunk) / kLanes;
        return remaining < kChunkVectors ? remaining : kChunkVectors;
    };

    // Band by band down the region; the last band takes what is left. The
    // step is taken only when a further band exists, so it cannot overflow.
    for (int32_t bandFirst = firstRow;; bandFirst += kBandRows) {
        const bool lastBand = lastRow - bandFirst < kBandRows;
        const int32_t bandLast = lastBand ? lastRow : bandFirst + kBandRows - 1;
        // As with the bands, the step to the next strip is taken only when
        // there is one.
        for (int32_t chunk = kFirstColumn; chunk < vectorEnd; chunk += kStripColumns) {
            // The next strip of the band, or after the band's last strip the
            // first strip of the next band (none after the last band).
            const bool lastStrip = vectorEnd - chunk <= kStripColumns;
            const Prefetch ahead =
                !lastStrip ? Prefetch{0, chunk + kStripColumns, vectorsFrom(chunk + kStripColumns),
                                      lastRow + 1}
                : lastBand
                    ? Prefetch{0, kFirstColumn, 0, -1}
                    : Prefetch{kBandRows, kFirstColumn, vectorsFrom(kFirstColumn), lastRow + 1};
            markStripSse2(region, bitmap, bandFirst, bandLast, chunk, vectorsFrom(chunk), ahead,
                          bounds, lowByte, terms);
            if (lastStrip) break;
        }
        // The last columns of the band, fewer than 16, by the plain walk while
        // the band's rows are still at hand.
        if (vectorEnd <= lastColumn) {
            for (int32_t r = bandFirst; r <= bandLast; ++r) {
                markEdgeGroupsScalar(regionRow(region, r - 1), regionRow(region, r),
                                     regionRow(region, r + 1), outputRow(bitmap, r - 1),
                                     outputRow(bitmap, r), outputRow(bitmap, r + 1), vectorEnd,
                                     lastColumn, edgeThreshold);
            }
        }
        if (lastBand) break;
    }
}

}  // namespace morvane

#endif
