#include "histogram/edge_threshold.h"

#include <cmath>

namespace morvane {
namespace {

// A quotient compared with constants. A zero denominator is above every bound
// when the numerator is positive and below every bound when it is not, so
// that an empty class neither divides by zero nor decides by accident.
class Ratio {
public:
    Ratio(double numerator, double denominator)
        : value_(denominator != 0.0 ? numerator / denominator : 0.0),
          infinite_(denominator == 0.0 ? (numerator > 0.0 ? 1 : -1) : 0) {}

    bool above(double bound) const { return infinite_ != 0 ? infinite_ > 0 : value_ > bound; }
    bool below(double bound) const { return infinite_ != 0 ? infinite_ < 0 : value_ < bound; }
    bool atLeast(double bound) const { return infinite_ != 0 ? infinite_ > 0 : value_ >= bound; }
    bool atMost(double bound) const { return infinite_ != 0 ? infinite_ < 0 : value_ <= bound; }

private:
    double value_;
    int infinite_;
};

Ratio ratio(HistogramCount numerator, HistogramCount denominator) {
    return Ratio(static_cast<double>(numerator), static_cast<double>(denominator));
}

// Sums over levels [a, b) and [a, b] of the histogram; levels outside
// 0 .. 255 hold no pixels.
HistogramCount pixelsIn(const HistogramCount* h, int32_t a, int32_t b) {
    if (a < 0) a = 0;
    if (b > kGrayLevels) b = kGrayLevels;
    HistogramCount n = 0;
    for (int32_t k = a; k < b; ++k) n += h[k];
    return n;
}

HistogramCount pixelsBetween(const HistogramCount* h, int32_t x, int32_t y) {
    return x <= y ? pixelsIn(h, x, y + 1) : pixelsIn(h, y, x + 1);
}

// Pixels at levels 0 .. t; none when t < 0.
HistogramCount pixelsUpTo(const HistogramCount* h, int32_t t) {
    return t < 0 ? 0 : pixelsIn(h, 0, t + 1);
}

// Mean level of [a, b): each term (level x count) / n is divided before it is
// added. Deliberately not the Otsu form (count / n, then times the level): the
// two round differently.
double classMean(const HistogramCount* h, int32_t a, int32_t b) {
    if (a < 0) a = 0;
    if (b > kGrayLevels) b = kGrayLevels;
    const HistogramCount n = pixelsIn(h, a, b);
    if (n == 0) return 0.0;
    const double pixels = static_cast<double>(n);
    double mean = 0.0;
    for (int32_t k = a; k < b; ++k) {
        mean += (static_cast<double>(k) * static_cast<double>(h[k])) / pixels;
    }
    return mean;
}

// (upper class mean - lower class mean) of a split at `split`, truncated.
int32_t classGap(const HistogramCount* h, int32_t split) {
    return static_cast<int32_t>(classMean(h, split, kGrayLevels) - classMean(h, 0, split));
}

// Mean minus standard deviation of [a, b), both truncated; 0 for an empty
// range.
int32_t meanMinusSpread(const HistogramCount* h, int32_t a, int32_t b) {
    if (a < 0) a = 0;
    if (b > kGrayLevels) b = kGrayLevels;
    const HistogramCount n = pixelsIn(h, a, b);
    if (n == 0) return 0;
    const int32_t mean = static_cast<int32_t>(classMean(h, a, b));
    const double pixels = static_cast<double>(n);
    double variance = 0.0;
    for (int32_t k = a; k < b; ++k) {
        const HistogramCount d = k - mean;
        // 64-bit: count x d x d passes 2^31 already for a few hundred
        // thousand pixels at a distance of 100 levels.
        variance += static_cast<double>(h[k] * d * d) / pixels;
    }
    return mean - static_cast<int32_t>(std::sqrt(variance));
}

// The smallest of 10, 20, 30, ... below which at least four levels lie: one
// step of 10 above the fourth smallest count. Found directly rather than by
// stepping, which would take count / 10 steps on a large page.
HistogramCount clipFloor(const HistogramCount* h) {
    HistogramCount smallest[4] = {h[0], h[1], h[2], h[3]};
    for (int32_t i = 1; i < 4; ++i) {
        for (int32_t j = i; j > 0 && smallest[j - 1] > smallest[j]; --j) {
            const HistogramCount swap = smallest[j];
            smallest[j] = smallest[j - 1];
            smallest[j - 1] = swap;
        }
    }
    for (int32_t k = 4; k < kGrayLevels; ++k) {
        if (h[k] >= smallest[3]) continue;
        int32_t j = 3;
        while (j > 0 && smallest[j - 1] > h[k]) {
            smallest[j] = smallest[j - 1];
            --j;
        }
        smallest[j] = h[k];
    }
    return (smallest[3] / 10 + 1) * 10;
}

// The first and the last level where four neighbouring levels hold more
// than four noise levels' worth of pixels.
struct OccupiedEnds {
    int32_t lowerEnd;
    int32_t upperEnd;
};

OccupiedEnds occupiedEnds(const HistogramCount* h, HistogramCount noise) {
    int32_t lowerEnd = 0;
    for (int32_t k = 0; k <= 252; ++k) {
        if (h[k] + h[k + 1] + h[k + 2] + h[k + 3] > 4 * noise) {
            lowerEnd = k;
            break;
        }
    }
    // The upward end gives up at the first level holding a noise level's worth
    // of pixels; the lower end has no such stop.
    int32_t upperEnd = 255;
    if (h[255] < noise) {
        for (int32_t k = 255; k >= 3; --k) {
            if (h[k - 3] + h[k - 2] + h[k - 1] + h[k] > 4 * noise) {
                upperEnd = k;
                break;
            }
            if (h[k - 1] >= noise) break;
        }
    }
    return {lowerEnd, upperEnd};
}

enum class Refinement { none, brightClass, darkClass };

// Moves *globalThreshold by up to four passes of meanMinusSpread within the
// class the refinement names, until the pixels between the threshold and the
// mean balance those below it.
void refineThreshold(int32_t* globalThreshold, const HistogramCount* h, Refinement refinement,
                     int32_t entryThreshold, int32_t meanLevel, HistogramCount total,
                     OccupiedEnds ends) {
    const int32_t lowerEnd = ends.lowerEnd;
    const int32_t upperEnd = ends.upperEnd;
    int32_t a = refinement == Refinement::brightClass ? entryThreshold : lowerEnd;
    int32_t b = refinement == Refinement::brightClass ? upperEnd : entryThreshold;
    for (int32_t pass = 0; pass < 4; ++pass) {
        const int32_t t = meanMinusSpread(h, a, b);
        *globalThreshold = t;
        const HistogramCount below = pixelsUpTo(h, t);
        const Ratio balance = ratio(pixelsBetween(h, t, meanLevel), below);
        if (balance.atLeast(0.7) && balance.atMost(3.5)) break;
        if (refinement == Refinement::brightClass) {
            b = t;
        } else {
            if (!ratio(below, total).above(0.35)) break;
            a = t;
            b = entryThreshold;
        }
    }
}

}  // namespace

void estimateEdgeThreshold(int32_t* globalThreshold, const HistogramCount* histogram,
                           int32_t* edgeThreshold, int32_t backgroundFound,
                           ModeRecord backgroundMode) {
    const HistogramCount* h = histogram;
    const int32_t entryThreshold = *globalThreshold;

    // Strongly populated levels (paper, solid fills) lowered by a common floor,
    // so that the gap measures the strokes rather than the dominant levels.
    HistogramCount clipped[kGrayLevels];
    const HistogramCount floor = clipFloor(h);
    for (int32_t k = 0; k < kGrayLevels; ++k) {
        clipped[k] = floor >= 100 && h[k] > floor + 10 ? h[k] - floor : h[k];
    }

    const HistogramCount total = pixelsIn(h, 0, kGrayLevels);
    const int32_t meanLevel = static_cast<int32_t>(classMean(h, 0, kGrayLevels));
    double shareBelowMean = 0.0;
    if (total > 0) {
        const double pixels = static_cast<double>(total);
        for (int32_t k = 0; k <= meanLevel; ++k) {
            shareBelowMean += static_cast<double>(h[k]) / pixels;
        }
    }
    const HistogramCount darkCount = pixelsUpTo(h, entryThreshold);
    const HistogramCount betweenCount = pixelsBetween(h, entryThreshold, meanLevel);
    const Ratio betweenRatio = ratio(betweenCount, darkCount);
    const Ratio darkShare = ratio(darkCount, total);

    const HistogramCount noise =
        static_cast<HistogramCount>(std::sqrt(static_cast<double>(total)) * 0.02);
    const OccupiedEnds ends = occupiedEnds(h, noise);
    const int32_t lowerEnd = ends.lowerEnd;
    const int32_t upperEnd = ends.upperEnd;

    Refinement refinement = Refinement::none;
    if (betweenRatio.above(3.5) && meanLevel > entryThreshold &&
        (shareBelowMean > 0.55 || shareBelowMean < 0.46)) {
        refinement = Refinement::brightClass;
    }
    if (betweenRatio.below(0.7) && darkShare.above(0.35) &&
        static_cast<double>(upperEnd - lowerEnd) * 0.00390625 < 0.8) {
        refinement = Refinement::darkClass;
    }
    if (backgroundFound != 0 &&
        !(0.3 * static_cast<double>(total) > static_cast<double>(backgroundMode.mass))) {
        refinement = Refinement::brightClass;
    }

    if (refinement != Refinement::none) {
        refineThreshold(globalThreshold, h, refinement, entryThreshold, meanLevel, total, ends);
    }

    // A refined split can land inside a dominant level and shrink the plain
    // gap; when the clipped histogram says the classes lie much further
    // apart, the entry threshold and the clipped gap stand.
    const int32_t clippedGap = classGap(clipped, entryThreshold);
    const int32_t plainGap = classGap(h, *globalThreshold);
    int32_t gap = plainGap;
    if (Ratio(clippedGap, plainGap).above(2.5)) {
        *globalThreshold = entryThreshold;
        gap = clippedGap;
    }
    const double scaled = 1.2 * static_cast<double>(gap);
    *edgeThreshold = scaled < 150.0 ? static_cast<int32_t>(scaled) : gap;
}

}  // namespace morvane
