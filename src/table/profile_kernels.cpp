/*
 * Both functions walk the region row by row and add to what the caller's arrays already hold, so
 * these must be zeroed before the first call.
 */
#include "table/profile_kernels.h"

#include "histogram/histogram_kernels.h"

namespace morvane {

void addProfilesScalar(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                       int64_t* /*scratch*/) {
    for (int32_t r = 0; r < region.height; ++r) {
        const uint8_t* row = regionRow(region, r);
        // 64 bits, because a row of more than 8,421,504 pixels of 255 would overflow a signed
        // 32-bit sum.
        int64_t rowSum = 0;
        for (int32_t c = 0; c < region.width; ++c) {
            rowSum += row[c];
            colProfile[c] += row[c];
        }
        rowProfile[r] += rowSum;
    }
}

void addProfilesCountingScalar(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                               int64_t* scratch, HistogramCount* levelCounts,
                               uint32_t* /*pairCounts*/) {
    countLevelsScalar(region, levelCounts);
    addProfilesScalar(region, rowProfile, colProfile, scratch);
}

}  // namespace morvane
