#include "histogram/region_histogram.h"

namespace morvane {

void finishRegionHistogram(HistogramCount* histogram, HistogramCount* pixelCount,
                           int32_t* histogramType, int32_t width, int32_t height) {
    // Levels 0 and 1 are the scanner's black clip; they take part in no
    // histogram decision. The product is 64-bit: a region can hold 2^31 pixels.
    *pixelCount = static_cast<HistogramCount>(width) * height - histogram[0] - histogram[1];
    histogram[0] = 0;
    histogram[1] = 0;

    HistogramCount roughness = 0;
    for (int32_t level = 1; level < kGrayLevels; ++level) {
        const HistogramCount step = histogram[level] - histogram[level - 1];
        roughness += step < 0 ? -step : step;
    }

    // An empty histogram has roughness 0 as well and counts as smooth.
    *histogramType = 1;
    if (*pixelCount > 0 &&
        static_cast<double>(roughness) / static_cast<double>(*pixelCount) > 0.8) {
        *histogramType = 2;
    }
}

}  // namespace morvane
