// The counting loop of the region histogram, a separate function so that the
// fast form can sit beside the plain one and be tested against it.
#ifndef MORVANE_HISTOGRAM_HISTOGRAM_KERNELS_H
#define MORVANE_HISTOGRAM_HISTOGRAM_KERNELS_H

#include "common/types.h"

namespace morvane {

// Adds one to counts[level] (256 entries) for every pixel of the region.
void countLevelsScalar(RegionView region, HistogramCount* counts);

// The same counts. Neighbouring pixels go to separate tables of Counter in
// the frame, so that a page of one paper level does not make every increment
// wait for the one before it; the tables are added into counts before any
// Counter could pass its maximum. The library counts with uint32_t; uint8_t
// lets a test reach that bound with a small region.
template <typename Counter>
void countLevelsSplit(RegionView region, HistogramCount* counts);

extern template void countLevelsSplit<uint8_t>(RegionView, HistogramCount*);
extern template void countLevelsSplit<uint32_t>(RegionView, HistogramCount*);

}  // namespace morvane

#endif
