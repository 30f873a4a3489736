#ifndef MORVANE_TABLE_RULES_H
#define MORVANE_TABLE_RULES_H

#include "common/types.h"
#include "kernels/kernel_table.h"

namespace morvane {

// Finds the cuts of the row and column profiles into rules (1024 entries:
// rows from 0, columns from 512). RESULT_OK, or RESULT_NO_MEMORY with rules
// and both counts untouched. The processor's kernels (selectKernels).
[[nodiscard]] int32_t detectRules(RegionView region, int32_t* rules, int32_t* rowCutCount,
                                  int32_t* colCutCount);

// detectRules with the given kernels that also adds one to levelCounts[level]
// (256 entries) for every region pixel when levelCounts is not null, in the
// same sweep over the region as the profiles: the region histogram's counts
// at little more than the cost of the profiles. levelCounts is untouched on
// RESULT_NO_MEMORY. What a call of the library runs for the region histogram
// and the rule profiles.
[[nodiscard]] int32_t detectRulesCountingLevels(RegionView region, int32_t* rules,
                                                int32_t* rowCutCount, int32_t* colCutCount,
                                                HistogramCount* levelCounts,
                                                const KernelTable& kernels);

}  // namespace morvane

#endif
