// The reference form of rule detection (rules.h): tests and benchmarks link
// it, the shipped library does not.
#include "table/rules.h"

namespace morvane {

int32_t detectRules(RegionView region, int32_t* rules, int32_t* rowCutCount, int32_t* colCutCount) {
    return detectRulesCountingLevels(region, rules, rowCutCount, colCutCount, nullptr,
                                     selectKernels());
}

}  // namespace morvane
