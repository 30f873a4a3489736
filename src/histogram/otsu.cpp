#include "histogram/otsu.h"

#include <cmath>

namespace morvane {

int32_t otsuThreshold(const HistogramCount* histogram, HistogramCount pixelCount, int32_t lowLevel,
                      int32_t highLevel) {
    if (lowLevel < 0) lowLevel = 0;
    if (highLevel > kGrayLevels - 1) highLevel = kGrayLevels - 1;

    HistogramCount counts[kGrayLevels] = {};
    for (int32_t level = lowLevel; level <= highLevel; ++level) counts[level] = histogram[level];

    int32_t firstLevel = -1;
    int32_t lastLevel = -1;
    for (int32_t level = 0; level < kGrayLevels; ++level) {
        if (counts[level] != 0) {
            if (firstLevel < 0) firstLevel = level;
            lastLevel = level;
        }
    }
    if (firstLevel < 0) return 0;

    // Probabilities are taken against the caller's pixelCount, not the sum of
    // the range, so a partial range keeps the weights of the whole histogram.
    const double total = static_cast<double>(pixelCount);
    double probability[kGrayLevels] = {};
    for (int32_t j = firstLevel; j <= lastLevel; ++j) {
        probability[j] = static_cast<double>(counts[j]) / total;
    }
    double totalMean = 0.0;
    for (int32_t j = firstLevel; j <= lastLevel; ++j) {
        totalMean += static_cast<double>(j) * probability[j];
    }

    int32_t bestLevel = 0;
    double bestVariance = 0.0;
    // Running lower-class sums: the same additions in the same order as
    // summing levels firstLevel .. k - 1 afresh for every k.
    double lowerWeight = 0.0;
    double lowerMoment = 0.0;
    for (int32_t k = firstLevel; k <= lastLevel; ++k) {
        // The upper weight is the complement, never a sum of its own; the
        // 1e-20 guards keep an empty class from dividing by zero.
        const double upperWeight = 1.0 - lowerWeight;
        const double upperMean = std::fabs(upperWeight) >= 1e-20
                                     ? (totalMean - lowerMoment) / upperWeight
                                     : totalMean - lowerMoment;
        const double lowerMean =
            std::fabs(lowerWeight) >= 1e-20 ? lowerMoment / lowerWeight : lowerMoment;
        const double gap = upperMean - lowerMean;
        const double variance = lowerWeight * ((gap * gap) * upperWeight);
        // Strictly greater: among equal variances the lowest split stays.
        if (variance > bestVariance) {
            bestVariance = variance;
            bestLevel = k;
        }
        lowerWeight += probability[k];
        lowerMoment += static_cast<double>(k) * probability[k];
    }
    return bestLevel;
}

}  // namespace morvane
