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

// The level counts of a counting sweep may go through a table of pair
// counts: one entry for every value of two neighbouring pixels of a row, so
// that a pair takes one table update where single pixels take two. It is
// work memory of kPairCounts entries, whose contents on entry do not matter
// and are left undefined.
constexpr int32_t kPairCounts = kGrayLevels * kGrayLevels;

// The table is cleared and read out once per sweep, which costs about as
// much as counting some tens of thousands of pixels one by one; a sweep of
// fewer pixels than this counts without it. At this size the table
// (256 KiB) also weighs no more than the pixels it counts.
constexpr int64_t kPairTablePixels = int64_t{1} << 18;

// addProfilesScalar after countLevelsScalar into levelCounts: the plain form
// of the counting sweep, two passes over the region. pairCounts is not used.
void addProfilesCountingScalar(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                               int64_t* scratch, HistogramCount* levelCounts, uint32_t* pairCounts);

#if MORVANE_HAVE_SSE2
// The same sums. The columns of whole 16-byte groups are first summed in
// 16 bits, in the storage of scratch (width entries, whose contents are
// overwritten and left undefined), and added into colProfile before they
// could wrap. Reads exactly the region bytes that addProfilesScalar reads.
void addProfilesSse2(RegionView region, int64_t* rowProfile, int64_t* colProfile, int64_t* scratch);

// addProfilesSse2 that also adds one to levelCounts[level] (256 entries) for
// every region pixel, as countLevelsScalar does, in the same sweep: through
// the pair table pairCounts (kPairCounts entries) when it is not null, or
// else through split tables of single levels.
void addProfilesCountingSse2(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                             int64_t* scratch, HistogramCount* levelCounts, uint32_t* pairCounts);
#endif

}  // namespace morvane

#endif
