/*
 * Adjusts the thresholds between the histogram stages and the block stage; the base replacement
 * runs before the contrast shift, so it compares unshifted values.
 */
#include "pipeline/adjustments.h"

namespace morvane {

int32_t replaceBaseThreshold(int32_t baseThreshold, int32_t globalThreshold, int32_t modeCount,
                             int32_t cellCount) {
    // The limit is truncated: a global threshold of 101 gives 146, so a base of 146 stays and 147
    // can be replaced.
    const auto limit = static_cast<int32_t>(static_cast<double>(globalThreshold) * 1.45);
    if (baseThreshold > limit && modeCount == 1 && cellCount == 0) return globalThreshold;
    return baseThreshold;
}

namespace {

// trunc((value x contrast) x factor): the 32-bit product goes to double, is
// scaled there and truncated toward zero.
int32_t shiftOf(int32_t value, int32_t contrast, double factor) {
    return static_cast<int32_t>(static_cast<double>(value * contrast) * factor);
}

}  // namespace

void applyContrast(int32_t contrast, int32_t* edgeThreshold, int32_t* baseThreshold,
                   int32_t* globalThreshold) {
    // At 50 the edge threshold reaches 0; at -50 it reaches 255 and the other two reach 0.
    if (contrast > 0) {
        *edgeThreshold += shiftOf(*edgeThreshold, contrast, -0.02);
    } else if (contrast < 0) {
        *edgeThreshold += shiftOf(255 - *edgeThreshold, contrast, -0.02);
        *baseThreshold += shiftOf(*baseThreshold, contrast, 0.02);
        *globalThreshold += shiftOf(*globalThreshold, contrast, 0.02);
    }
}

int32_t computeBlockTolerance(int32_t modeCount, const ModeRecord* modes) {
    int32_t tolerance = 32;
    for (int32_t i = 0; i < modeCount; ++i) {
        // Bounds 100 and 141 give 20; with no modes the result stays 32.
        const int32_t halfWidth = (modes[i].upperBound - modes[i].lowerBound) / 2;
        if (halfWidth < tolerance) tolerance = halfWidth;
    }
    return tolerance;
}

}  // namespace morvane
