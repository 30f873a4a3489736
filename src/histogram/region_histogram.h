#ifndef MORVANE_HISTOGRAM_REGION_HISTOGRAM_H
#define MORVANE_HISTOGRAM_REGION_HISTOGRAM_H

#include "common/types.h"

namespace morvane {

// Counts the region into histogram (256 entries, written whole), clears
// levels 0 and 1, and classifies the shape: histogramType 2 when the total
// variation exceeds 0.8 x pixelCount, else 1. Counts with the processor's
// kernels (selectKernels).
//
// The reference form of the region histogram (region_histogram_reference.cpp,
// which tests and benchmarks link and the shipped library does not): a call
// of the library does not run it but counts the levels in the rule-profile sweep
// (detectRulesCountingLevels in table/rules.h) and then finishes them with
// finishRegionHistogram. The kernel tests pin the counting sweep to
// countLevelsScalar (tests/table/profile_kernels_test.cpp), the end-to-end
// tests the whole call.
void computeRegionHistogram(HistogramCount* histogram, HistogramCount* pixelCount,
                            int32_t* histogramType, const uint8_t* topLeft, int32_t stride,
                            int32_t width, int32_t height);

// The steps of computeRegionHistogram after the counting, for a pass that
// counted the levels of all width x height region pixels into histogram on
// its way through the region for another purpose.
void finishRegionHistogram(HistogramCount* histogram, HistogramCount* pixelCount,
                           int32_t* histogramType, int32_t width, int32_t height);

}  // namespace morvane

#endif
