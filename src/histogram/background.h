#ifndef MORVANE_HISTOGRAM_BACKGROUND_H
#define MORVANE_HISTOGRAM_BACKGROUND_H

#include "common/types.h"

namespace morvane {

// May lower *modeCount by one (a small last mode), then picks the second
// brightest mode as background when the masses call for it. Writes all of
// *backgroundMode (zeros when none) and returns backgroundFound, 1 or 0.
int32_t selectBackgroundMode(const HistogramCount* histogram, int32_t* modeCount,
                             const ModeRecord* modes, HistogramCount pixelCount,
                             ModeRecord* backgroundMode);

}  // namespace morvane

#endif
