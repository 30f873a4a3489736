#include "pixel/edge_marking.h"

#include <cstddef>
#include <cstring>

#include "pixel/edge_marking_kernels.h"

namespace morvane {

namespace {

// Rows and columns that the 3 x 3 window may leave out: the walk starts at
// column 8, the first bit of output byte 1, and keeps four rows at the top and
// bottom and four columns at the right out of reach.
constexpr int32_t kFirstColumn = 8;
constexpr int32_t kMargin = 4;

}  // namespace

void markEdgeGroupsScalar(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                          uint8_t* outAbove, uint8_t* outCentre, uint8_t* outBelow,
                          int32_t firstColumn, int32_t lastColumn, int32_t edgeThreshold) {
    const auto columnSum = [&](int32_t c) { return above[c] + (centre[c] << 1) + below[c]; };
    int32_t leftSum = columnSum(firstColumn - 1);
    int32_t centreSum = columnSum(firstColumn);
    for (int32_t groupStart = firstColumn; groupStart <= lastColumn; groupStart += 8) {
        const int32_t groupEnd = groupStart + 7 < lastColumn ? groupStart + 7 : lastColumn;
        // Marks of the group's byte in the three rows, and the two bits that
        // spill into the neighbouring bytes of the centre row.
        uint32_t upMarks = 0, downMarks = 0, rowMarks = 0;
        uint32_t spillLeft = 0, spillRight = 0;
        for (int32_t c = groupStart; c <= groupEnd; ++c) {
            const int32_t rightSum = columnSum(c + 1);
            const int32_t gx = leftSum - rightSum;
            const int32_t gy = (above[c - 1] + (above[c] << 1) + above[c + 1]) -
                               (below[c - 1] + (below[c] << 1) + below[c + 1]);
            const int32_t k = c & 7;
            const uint32_t bit = 0x80u >> k;
            if (gx >= edgeThreshold) {  // brighter on the left: mark the right neighbour
                if (k < 7)
                    rowMarks |= bit >> 1;
                else
                    spillRight = 0x80u;
            }
            if (-gx >= edgeThreshold) {  // brighter on the right: mark the left neighbour
                if (k > 0)
                    rowMarks |= bit << 1;
                else
                    spillLeft = 0x01u;
            }
            if (gy >= edgeThreshold) downMarks |= bit;  // brighter above: mark below
            if (-gy >= edgeThreshold) upMarks |= bit;   // brighter below: mark above
            leftSum = centreSum;
            centreSum = rightSum;
        }
        const int32_t byte = groupStart >> 3;
        if (upMarks) outAbove[byte] = static_cast<uint8_t>(outAbove[byte] & ~upMarks);
        if (downMarks) outBelow[byte] = static_cast<uint8_t>(outBelow[byte] & ~downMarks);
        if (rowMarks) outCentre[byte] = static_cast<uint8_t>(outCentre[byte] & ~rowMarks);
        if (spillLeft) outCentre[byte - 1] = static_cast<uint8_t>(outCentre[byte - 1] & ~spillLeft);
        if (spillRight) {
            outCentre[byte + 1] = static_cast<uint8_t>(outCentre[byte + 1] & ~spillRight);
        }
    }
}

void markEdgeRowScalar(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                       uint8_t* outAbove, uint8_t* outCentre, uint8_t* outBelow, int32_t lastColumn,
                       int32_t edgeThreshold) {
    markEdgeGroupsScalar(above, centre, below, outAbove, outCentre, outBelow, kFirstColumn,
                         lastColumn, edgeThreshold);
}

void markEdgeRegionScalar(RegionView region, OutputBitmap bitmap, int32_t firstRow, int32_t lastRow,
                          int32_t lastColumn, int32_t edgeThreshold) {
    for (int32_t r = firstRow; r <= lastRow; ++r) {
        markEdgeRowScalar(regionRow(region, r - 1), regionRow(region, r), regionRow(region, r + 1),
                          outputRow(bitmap, r - 1), outputRow(bitmap, r), outputRow(bitmap, r + 1),
                          lastColumn, edgeThreshold);
    }
}

namespace {

// The examined centre rows among firstRow ... lastRow, in place; false when
// there are none.
bool clipCentreRows(RegionView region, int32_t* firstRow, int32_t* lastRow) {
    if (region.height <= 2 * kMargin || region.width <= kFirstColumn + kMargin) return false;
    if (*firstRow < kMargin) *firstRow = kMargin;
    if (*lastRow > region.height - 1 - kMargin) *lastRow = region.height - 1 - kMargin;
    return *firstRow <= *lastRow;
}

}  // namespace

void markEdgeRows(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold, int32_t firstRow,
                  int32_t lastRow, const KernelTable& kernels) {
    if (!clipCentreRows(region, &firstRow, &lastRow)) return;
    const int32_t lastColumn = region.width - 1 - kMargin;
    kernels.markEdgeRegion(region, bitmap, firstRow, lastRow, lastColumn, edgeThreshold);
}

void markEdgeRowsKeeping(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold,
                         int32_t firstRow, int32_t lastRow, int32_t keepFirst, int32_t keepLast,
                         uint8_t* scratch, const KernelTable& kernels) {
    if (!clipCentreRows(region, &firstRow, &lastRow)) return;
    const int32_t lastColumn = region.width - 1 - kMargin;
    // The centre rows with the rows either side, as a region and a bitmap
    // of their own; row q of both is row firstRow - 1 + q of the region.
    const int32_t rows = lastRow - firstRow + 3;
    const int32_t rowBytes = (region.width - 1) / 8 + 1;
    const std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(rowBytes);
    std::memset(scratch, 0xFF, bytes);
    const RegionView around = {regionRow(region, firstRow - 1), region.stride, region.width, rows};
    const OutputBitmap marks = {scratch + bytes - static_cast<std::size_t>(rowBytes), rowBytes,
                                region.width, rows};
    kernels.markEdgeRegion(around, marks, 1, rows - 2, lastColumn, edgeThreshold);
    for (int32_t q = 0; q < rows; ++q) {
        const int32_t r = firstRow - 1 + q;
        if (r < keepFirst || r > keepLast) continue;
        uint8_t* const target = outputRow(bitmap, r);
        const uint8_t* const made = outputRow(marks, q);
        for (int32_t b = 0; b < rowBytes; ++b)
            target[b] = static_cast<uint8_t>(target[b] & made[b]);
    }
}

}  // namespace morvane
