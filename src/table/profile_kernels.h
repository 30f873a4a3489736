// The pass of rule detection that sums the region into its row and column
// profiles, a separate function so that a vectorised form can sit beside it
// and be tested against it.
#ifndef MORVANE_TABLE_PROFILE_KERNELS_H
#define MORVANE_TABLE_PROFILE_KERNELS_H

#include "common/simd.h"
#include "common/types.h"

namespace morvane {

// Adds the gray value of every region pixel (c, r) to rowProfile[r] (height
// entries) and colProfile[c] (width entries). scratch is not used; it is
// there for the vector forms' signature.
void addProfilesScalar(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                       int64_t* scratch);

// addProfilesScalar after countLevelsScalar into levelCounts: the plain form
// of the counting sweep, two passes over the region.
void addProfilesCountingScalar(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                               int64_t* scratch, HistogramCount* levelCounts);

#if MORVANE_HAVE_SSE2
// The same sums. The columns of whole 16-byte groups are first summed in
// 16 bits, in the storage of scratch (width entries, whose contents are
// overwritten and left undefined), and added into colProfile before they
// could wrap. Reads exactly the region bytes that addProfilesScalar reads.
void addProfilesSse2(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                     int64_t* scratch);

// addProfilesSse2 that also adds one to levelCounts[level] (256 entries) for
// every region pixel, as countLevelsScalar does, in the same sweep.
void addProfilesCountingSse2(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                             int64_t* scratch, HistogramCount* levelCounts);
#endif

}  // namespace morvane

#endif
