// The reference form of the region histogram (region_histogram.h): tests and
// benchmarks link it, the shipped library does not.
#include "common/kernel_table.h"
#include "histogram/region_histogram.h"

namespace morvane {

void computeRegionHistogram(HistogramCount* histogram, HistogramCount* pixelCount,
                            int32_t* histogramType, const uint8_t* topLeft, int32_t stride,
                            int32_t width, int32_t height) {
    for (int32_t level = 0; level < kGrayLevels; ++level) histogram[level] = 0;
    selectKernels().countLevels({topLeft, stride, width, height}, histogram);
    finishRegionHistogram(histogram, pixelCount, histogramType, width, height);
}

}  // namespace morvane
