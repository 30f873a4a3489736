/*
 * Derives two gray levels, a base threshold and a darkness limit, from modes ordered dark to
 * bright. Both functions try narrowModesThreshold first and return its level as it is, past all
 * later caps. Otherwise the base threshold comes from the cells or, without cells, from a walk up
 * the histogram, and the limit from accumulated mode masses.
 */
#include "histogram/mode_thresholds.h"

#include "histogram/modes.h"

namespace morvane {

bool narrowModesThreshold(int32_t modeCount, const ModeRecord* modes, int32_t* level) {
    if (modeCount < 4) return false;
    const ModeRecord& last = modes[modeCount - 1];
    // 64-bit: overlapping ranges let these sums reach many times pixelCount.
    HistogramCount sumPeak = 0;
    HistogramCount sumMass = 0;
    for (int32_t i = 0; i < modeCount - 1; ++i) {
        sumPeak += modes[i].peakCount;
        sumMass += modes[i].mass;
    }
    // The last peak must stay under four times the summed darker peaks, while the last mass must
    // exceed four times their mass: 900 against 200 passes, since 225 > 200.
    if (!(0.25 * static_cast<double>(last.peakCount) < static_cast<double>(sumPeak))) {
        return false;
    }
    if (!(0.25 * static_cast<double>(last.mass) > static_cast<double>(sumMass))) return false;
    *level = 0.8 * static_cast<double>(modes[1].peakCount) < static_cast<double>(modes[0].peakCount)
                 ? modes[0].lowerBound
                 : modes[0].upperBound;
    return true;
}

namespace {

// The first level t >= start at which levels start .. t - 1 hold at least
// `share` pixels, but no higher than `cap`.
int32_t walkToShare(const HistogramCount* h, int32_t start, int32_t cap, double share) {
    // With share 5 and counts 3 and 4 from start, the walk returns start + 2, the level after the
    // one that reached the share. A start at or above cap comes back unchanged.
    int32_t t = start;
    if (t >= cap) return t;
    HistogramCount accumulated = 0;
    for (;;) {
        if (static_cast<double>(accumulated) >= share) return t;
        accumulated += t >= 0 ? h[t] : 0;  // no pixels below level 0
        ++t;
        if (t >= cap) return t;
    }
}

}  // namespace

int32_t computeBaseThreshold(int32_t cellCount, const CellRecord* cells,
                             const HistogramCount* histogram, HistogramCount pixelCount,
                             int32_t modeCount, const ModeRecord* modes) {
    int32_t level = 0;
    if (narrowModesThreshold(modeCount, modes, &level)) return level;

    if (cellCount > 0) {
        // Starting at 128 caps the result when every cell threshold is higher.
        int32_t lowest = 128;
        int64_t thresholdSum = 0;
        for (int32_t i = 0; i < cellCount; ++i) {
            if (lowest >= cells[i].threshold) lowest = cells[i].threshold;
            thresholdSum += cells[i].threshold;
        }
        const HistogramCount dark = sumHistogramRange(0, lowest, histogram);
        // Hardly any ink below the darkest cell threshold: the cells, not the
        // ink, set the level.
        if (static_cast<double>(dark) < 0.005 * static_cast<double>(pixelCount)) {
            const int64_t mean = thresholdSum / cellCount;
            return mean > 128 ? 128 : static_cast<int32_t>(mean);
        }
        return lowest;
    }

    if (modeCount == 1) {
        return walkToShare(histogram, modes[0].lowerBound, modes[0].peakLevel,
                           0.05 * static_cast<double>(modes[0].mass));
    }
    // Without modes the table is all zeros and the walk starts at level 0.
    const int32_t start = modeCount > 0 ? modes[0].lowerBound : 0;
    return walkToShare(histogram, start, 128, 0.05 * static_cast<double>(pixelCount));
}

int32_t computeDarknessLimit(int32_t modeCount, const ModeRecord* modes, HistogramCount pixelCount,
                             int32_t globalThreshold, int32_t backgroundFound,
                             int32_t backgroundLower) {
    int32_t level = 0;
    if (narrowModesThreshold(modeCount, modes, &level)) return level;

    const double fifth = 0.2 * static_cast<double>(pixelCount);
    // Reads modes[0] even when modeCount is 0, so the table needs one entry. Of 100 pixels, masses
    // 5, 10 and 30 pass the fifth (20) at i = 2, which puts the limit midway between the peaks of
    // modes 1 and 2, at most the upper bound of mode 1.
    HistogramCount accumulated = modes[0].mass;
    int32_t i = 0;
    while (static_cast<double>(accumulated) < fifth && i < modeCount - 1) {
        ++i;
        accumulated += modes[i].mass;
    }

    int32_t limit;
    if (i == 0) {
        limit = modes[0].upperBound;
    } else {
        limit = (modes[i - 1].peakLevel + modes[i].peakLevel) / 2;
        if (limit >= modes[i - 1].upperBound) limit = modes[i - 1].upperBound;
    }
    // Both caps only lower the limit, so a negative globalThreshold makes it negative too.
    if (limit >= globalThreshold) limit = globalThreshold;
    if (backgroundFound != 0 && limit >= backgroundLower) limit = backgroundLower;
    return limit;
}

}  // namespace morvane
