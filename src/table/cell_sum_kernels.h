// The two passes of the shaded-cell stage over pixels: the gray sums of the
// cells of a row band, for the darkness test of every candidate cell, and
// the histogram of an accepted cell. Separate functions so that the faster
// forms can sit beside the plain ones and be tested against them.
#ifndef MORVANE_TABLE_CELL_SUM_KERNELS_H
#define MORVANE_TABLE_CELL_SUM_KERNELS_H

#include "common/simd.h"
#include "common/types.h"

namespace morvane {

// The exact sum of the count bytes at row[0] .. row[count - 1] (count >= 0).
int64_t sumRowScalar(const uint8_t* row, int32_t count);

// One column band of a row band: columns left .. left + width - 1.
struct ColumnSpan {
    int32_t left;
    int32_t width;
};

// Sets sums[i] to the exact sum of the pixels of rows top .. bottom - 1 in
// the columns of spans[i], for the spanCount spans, reading the band row by
// row across all spans so that it goes through memory in order.
void sumBandCellsScalar(RegionView region, int32_t top, int32_t bottom, const ColumnSpan* spans,
                        int32_t spanCount, int64_t* sums);

#if MORVANE_HAVE_SSE2
// The same sums, 16 bytes at a time, kept in one vector per span until the
// band is done. Reads exactly the bytes that sumBandCellsScalar reads.
void sumBandCellsSse2(RegionView region, int32_t top, int32_t bottom, const ColumnSpan* spans,
                      int32_t spanCount, int64_t* sums);
#endif

#if MORVANE_HAVE_AVX2
// The same sums, 32 bytes at a time where a span is that wide.
void sumBandCellsAvx2(RegionView region, int32_t top, int32_t bottom, const ColumnSpan* spans,
                      int32_t spanCount, int64_t* sums);
#endif

// Adds one to histogram[level] for every pixel of the cell (rows top ..
// bottom - 1, columns left .. right - 1 of the region), every level counted.
// The reference of the cell histogram that estimateCellThreshold counts with
// split tables (cell_sum_kernels_reference.cpp: tests and benchmarks only).
void countCellLevelsScalar(RegionView region, const CellRecord& cell, HistogramCount* histogram);

// The cell's pixels as a region of their own, for the region histogram's
// counting loops; an empty cell gives an empty view.
inline RegionView cellView(RegionView region, const CellRecord& cell) {
    if (cell.right <= cell.left || cell.bottom <= cell.top) {
        return {region.topLeft, region.stride, 0, 0};
    }
    return {regionRow(region, cell.top) + cell.left, region.stride, cell.right - cell.left,
            cell.bottom - cell.top};
}

}  // namespace morvane

#endif
