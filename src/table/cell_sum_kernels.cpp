#include "table/cell_sum_kernels.h"

#include <cstddef>

namespace morvane {

int64_t sumRowScalar(const uint8_t* row, int32_t count) {
    // A row part of at most 2^31 bytes of at most 255 each fits in 64 bits
    // many times over.
    int64_t sum = 0;
    for (int32_t c = 0; c < count; ++c) sum += row[c];
    return sum;
}

void sumBandCellsScalar(RegionView region, int32_t top, int32_t bottom, const ColumnSpan* spans,
                        int32_t spanCount, int64_t* sums) {
    // Cleared before the rows, so a band with bottom <= top gives zeros.
    for (int32_t i = 0; i < spanCount; ++i) sums[i] = 0;
    for (int32_t r = top; r < bottom; ++r) {
        const uint8_t* row = regionRow(region, r);
        for (int32_t i = 0; i < spanCount; ++i) {
            sums[i] += sumRowScalar(row + spans[i].left, spans[i].width);
        }
    }
}

}  // namespace morvane
