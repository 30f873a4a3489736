#include "histogram/background.h"

#include "histogram/modes.h"

namespace morvane {

int32_t selectBackgroundMode(const HistogramCount* histogram, int32_t* modeCount,
                             const ModeRecord* modes, HistogramCount pixelCount,
                             ModeRecord* backgroundMode) {
    const HistogramCount* h = histogram;
    *backgroundMode = ModeRecord{};

    // A thin, low last mode is usually a speck of glare above the paper; it
    // would otherwise pass for the paper itself.
    if (*modeCount > 1) {
        const ModeRecord& last = modes[*modeCount - 1];
        if (last.mass < 2000 && last.peakCount < 100) --*modeCount;
    }
    const int32_t n = *modeCount;
    if (n < 2) return 0;

    if (n == 2) {
        const ModeRecord& candidate = modes[0];
        if (!(0.45 * static_cast<double>(modes[1].mass) < static_cast<double>(candidate.mass))) {
            return 0;
        }
        // Extend the range downward to the first occupied level that holds
        // less than a quarter of the peak, but never below level 64.
        const double quarterPeak = 0.25 * static_cast<double>(candidate.peakCount);
        int32_t lower = candidate.peakLevel;
        while (lower > 64) {
            if (h[lower] != 0 && static_cast<double>(h[lower]) < quarterPeak) break;
            --lower;
        }
        backgroundMode->peakLevel = candidate.peakLevel;
        backgroundMode->peakCount = candidate.peakCount;
        backgroundMode->lowerBound = lower;
        backgroundMode->upperBound = candidate.upperBound;
        backgroundMode->mass = sumHistogramRange(lower, candidate.upperBound, h);
        return 1;
    }

    const ModeRecord& brightest = modes[n - 1];
    const ModeRecord& second = modes[n - 2];
    // Mode ranges may overlap, so this sum can pass 2^31 long before the
    // pixel count does.
    HistogramCount darker = 0;
    for (int32_t i = 0; i < n - 2; ++i) darker += modes[i].mass;
    const double pixels = static_cast<double>(pixelCount);
    if (static_cast<double>(brightest.mass) > 0.1 * pixels &&
        0.035 * static_cast<double>(brightest.mass) < static_cast<double>(second.mass) &&
        0.01 * pixels < static_cast<double>(darker) && second.upperBound > 128) {
        backgroundMode->peakLevel = second.peakLevel;
        backgroundMode->peakCount = second.peakCount;
        backgroundMode->lowerBound = second.lowerBound;
        backgroundMode->upperBound = second.upperBound;
        backgroundMode->mass = sumHistogramRange(second.lowerBound, second.upperBound, h);
        return 1;
    }
    return 0;
}

}  // namespace morvane
