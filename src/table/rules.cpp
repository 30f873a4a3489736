#include "table/rules.h"

#include "morvane.h"
#include "platform/heap.h"

// PLACEHOLDER: replaced by the table work. Takes the four work buffers so
// that the failure paths of the pipeline can be tested already.
namespace morvane {
int32_t detectRules(RegionView region, int32_t* rules, int32_t* rowCutCount,
                    int32_t* colCutCount) {
    HeapArray<int64_t> rowProfile, rowResponse, colProfile, colResponse;
    if (!rowProfile.allocate(region.height) || !rowResponse.allocate(region.height) ||
        !colProfile.allocate(region.width) || !colResponse.allocate(region.width)) {
        return RESULT_NO_MEMORY;
    }
    rules[0] = 0;
    rules[1] = region.height - 1;
    rules[kRuleHalf] = 0;
    rules[kRuleHalf + 1] = region.width - 1;
    *rowCutCount = 2;
    *colCutCount = 2;
    return RESULT_OK;
}
}  // namespace morvane
