#include "histogram/modes.h"

namespace morvane {
namespace {

// One level of the histogram pyramid: bin i sums bins 2i and 2i + 1 of the
// finer level below it.
void halve(const HistogramCount* finer, HistogramCount* coarser, int32_t coarseBins) {
    for (int32_t i = 0; i < coarseBins; ++i) coarser[i] = finer[2 * i] + finer[2 * i + 1];
}

// The levels a mode's bounds may take at the ends of the range.
struct ModeRange {
    int32_t lowLimit;
    int32_t highLimit;
};

// The outermost occupied levels are often a clipped tail; they are dropped
// too and the mode range stops one level inside them.
ModeRange dropOutermostLevels(HistogramCount* level256) {
    int32_t firstLevel = 255;
    for (int32_t level = 1; level < kGrayLevels; ++level) {
        if (level256[level] != 0) {
            firstLevel = level;
            break;
        }
    }
    int32_t lastLevel = 1;
    for (int32_t level = 254; level >= 0; --level) {
        if (level256[level] != 0) {
            lastLevel = level;
            break;
        }
    }
    level256[firstLevel] = 0;
    level256[lastLevel] = 0;
    const int32_t lowLimit = firstLevel + 1;
    const int32_t highLimit = lastLevel - 1;
    return {lowLimit, highLimit};
}

// The peaks and the valleys among the bins of the coarse level, each list in
// increasing bin order: a peak rises above peakFloor and its neighbours, a
// valley is occupied and lies below its neighbours or beside an empty bin.
void findPeaksAndValleys(const HistogramCount* coarse, int32_t bins, HistogramCount peakFloor,
                         int32_t* peaks, int32_t* peakCount, int32_t* valleys,
                         int32_t* valleyCount) {
    int32_t peakTotal = 0;
    int32_t valleyTotal = 0;
    for (int32_t i = 0; i < bins; ++i) {
        const HistogramCount here = coarse[i];
        bool peak;
        bool valley;
        if (i == 0) {
            peak = here > coarse[1] && here > peakFloor;
            valley = here != 0 && here < coarse[1];
        } else if (i == bins - 1) {
            peak = here > coarse[i - 1] && here > peakFloor;
            valley = here != 0 && here < coarse[i - 1];
        } else {
            const HistogramCount below = coarse[i - 1];
            const HistogramCount above = coarse[i + 1];
            peak = here > peakFloor && here >= below && here >= above;
            valley = here != 0 && ((here <= below && here <= above) || below == 0 || above == 0);
        }
        if (peak) {
            peaks[peakTotal++] = i;
        } else if (valley) {
            valleys[valleyTotal++] = i;
        }
    }
    *peakCount = peakTotal;
    *valleyCount = valleyTotal;
}

// A peak follows the fuller half down the pyramid, a valley the emptier;
// both take the upper half on a tie. steps are the finer levels in turn.
void descend(const HistogramCount* const* steps, int32_t stepCount, int32_t* peaks,
             int32_t peakTotal, int32_t* valleys, int32_t valleyTotal) {
    for (int32_t m = 0; m < peakTotal; ++m) {
        int32_t p = peaks[m];
        for (int32_t s = 0; s < stepCount; ++s) {
            p = steps[s][2 * p] > steps[s][2 * p + 1] ? 2 * p : 2 * p + 1;
        }
        peaks[m] = p;
    }
    for (int32_t m = 0; m < valleyTotal; ++m) {
        int32_t v = valleys[m];
        for (int32_t s = 0; s < stepCount; ++s) {
            v = steps[s][2 * v] < steps[s][2 * v + 1] ? 2 * v : 2 * v + 1;
        }
        valleys[m] = v;
    }
}

}  // namespace

HistogramCount sumHistogramRange(int32_t low, int32_t high, const HistogramCount* histogram) {
    // Levels outside 0 .. 255 hold no pixels; clamping keeps a stray bound
    // from reading past the table without changing any in-range sum.
    if (low < 0) low = 0;
    if (high > kGrayLevels - 1) high = kGrayLevels - 1;
    HistogramCount sum = 0;
    for (int32_t level = low; level <= high; ++level) sum += histogram[level];
    return sum;
}

void findHistogramModes(const HistogramCount* histogram, HistogramCount pixelCount,
                        int32_t histogramType, int32_t* modeCount, ModeRecord* modes) {
    const HistogramCount* h = histogram;
    // Levels 254 and 255 are paper white and 0 and 1 the black clip: they set
    // neither the noise level nor any peak or valley.
    const HistogramCount noiseLevel = (pixelCount - h[0] - h[1] - h[254] - h[255]) / 220;

    HistogramCount level256[kGrayLevels];
    for (int32_t level = 0; level < kGrayLevels; ++level) level256[level] = h[level];
    level256[0] = level256[1] = level256[254] = level256[255] = 0;

    const ModeRange range = dropOutermostLevels(level256);

    HistogramCount level128[128];
    HistogramCount level64[64];
    HistogramCount level32[32];
    HistogramCount level16[16];
    halve(level256, level128, 128);
    halve(level128, level64, 64);
    halve(level64, level32, 32);
    const bool rough = histogramType == 2;
    if (rough) halve(level32, level16, 16);

    // Finer levels from the coarse one down to single gray levels.
    const HistogramCount* descent[5] = {level32, level64, level128, level256, nullptr};
    const HistogramCount* const* steps = rough ? descent : descent + 1;
    const int32_t stepCount = rough ? 4 : 3;

    const HistogramCount* coarse = rough ? level16 : level32;
    const int32_t bins = rough ? 16 : 32;
    const HistogramCount peakFloor = rough ? 2 * noiseLevel : noiseLevel;

    int32_t peaks[32];
    int32_t peakTotal = 0;
    int32_t valleys[32];
    int32_t valleyTotal = 0;
    findPeaksAndValleys(coarse, bins, peakFloor, peaks, &peakTotal, valleys, &valleyTotal);
    descend(steps, stepCount, peaks, peakTotal, valleys, valleyTotal);

    // Both lists are in increasing level order, so one forward sweep pairs
    // each peak with the valleys on either side of it.
    int32_t nextValley = 0;
    for (int32_t m = 0; m < peakTotal; ++m) {
        const int32_t peakLevel = peaks[m];
        while (nextValley < valleyTotal && valleys[nextValley] < peakLevel) ++nextValley;
        ModeRecord& mode = modes[m];
        mode.peakLevel = peakLevel;
        mode.lowerBound = nextValley > 0 ? valleys[nextValley - 1] : range.lowLimit;
        mode.upperBound = nextValley < valleyTotal ? valleys[nextValley] : range.highLimit;
        mode.peakCount = h[peakLevel];
        mode.mass = sumHistogramRange(mode.lowerBound, mode.upperBound, h);
    }
    *modeCount = peakTotal;
}

}  // namespace morvane
