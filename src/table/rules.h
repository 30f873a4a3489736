#ifndef MORVANE_TABLE_RULES_H
#define MORVANE_TABLE_RULES_H

#include "common/executor.h"
#include "common/kernel_table.h"
#include "common/types.h"

namespace morvane {

// The sweep of detectRulesCountingLevels cut into count row bands (2 or
// more) that executor runs at the same time. Band 0 sums into the call's own
// profile buffers; band k >= 1 into its own column profile and scratch,
// width entries each at columnProfiles and scratch + (k - 1) x width. Band k
// counts its levels into levelCounts + 256 k (count x 256 entries). The
// contents need not be cleared.
struct SweepBands {
    Executor* executor;
    int32_t count;
    int64_t* columnProfiles;
    int64_t* scratch;
    HistogramCount* levelCounts;
};

// Finds the cuts of the row and column profiles into rules (1024 entries:
// rows from 0, columns from 512). RESULT_OK, or RESULT_NO_MEMORY with rules
// and both counts untouched. The processor's kernels (selectKernels).
// The reference form of the rule profiles (rules_reference.cpp, which tests
// and benchmarks link and the shipped library does not): a call of the
// library runs detectRulesCountingLevels, below.
[[nodiscard]] int32_t detectRules(RegionView region, int32_t* rules, int32_t* rowCutCount,
                                  int32_t* colCutCount);

// detectRules with the given kernels that also adds one to levelCounts[level]
// (256 entries) for every region pixel when levelCounts is not null, in the
// same sweep over the region as the profiles: the region histogram's counts
// at little more than the cost of the profiles. levelCounts is untouched on
// RESULT_NO_MEMORY. What a call of the library runs for the region histogram
// and the rule profiles.
// With bands, the sweep runs band by band at the same time, each band's
// column sums and level counts added in band order after: the same results,
// as every sum is an exact integer.
[[nodiscard]] int32_t detectRulesCountingLevels(RegionView region, int32_t* rules,
                                                int32_t* rowCutCount, int32_t* colCutCount,
                                                HistogramCount* levelCounts,
                                                const KernelTable& kernels,
                                                const SweepBands* bands = nullptr);

}  // namespace morvane

#endif
