#ifndef MORVANE_HISTOGRAM_OTSU_H
#define MORVANE_HISTOGRAM_OTSU_H

#include "common/types.h"

namespace morvane {

// The lowest level of the lighter class of the split of levels
// lowLevel .. highLevel that maximises the between-class variance; 0 when no
// split has a positive variance.
int32_t otsuThreshold(const HistogramCount* histogram, HistogramCount pixelCount, int32_t lowLevel,
                      int32_t highLevel);

}  // namespace morvane

#endif
