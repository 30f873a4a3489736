#include "histogram/region_histogram.h"

// PLACEHOLDER: replaced by the histogram work.
namespace morvane {
void computeRegionHistogram(HistogramCount* histogram, HistogramCount* pixelCount,
                            int32_t* histogramType, const uint8_t* topLeft, int32_t stride,
                            int32_t width, int32_t height) {
    for (int32_t i = 0; i < kGrayLevels; ++i) histogram[i] = 0;
    const RegionView region = {topLeft, stride, width, height};
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = regionRow(region, r);
        for (int32_t c = 0; c < width; ++c) ++histogram[row[c]];
    }
    *pixelCount = static_cast<HistogramCount>(width) * height - histogram[0] - histogram[1];
    histogram[0] = histogram[1] = 0;
    *histogramType = 1;
}
}  // namespace morvane
