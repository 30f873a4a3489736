// The kernel tiers, for tests that run the same case on each: every tier a
// build can hold, whether or not this build and processor have it, so that a
// missing tier shows as a skipped test rather than as no test at all:
//
//   const KernelTable* kernels = kernelsFor(tier);
//   if (kernels == nullptr) GTEST_SKIP() << missingTier(tier);
#ifndef MORVANE_TESTS_KERNEL_TIERS_H
#define MORVANE_TESTS_KERNEL_TIERS_H

#include <ostream>
#include <string>
#include <vector>

#include "common/kernel_table.h"

namespace morvane::testing {

inline constexpr KernelTier kEveryTier[] = {KernelTier::plain, KernelTier::sse2, KernelTier::avx2};

inline std::string tierName(KernelTier tier) {
    switch (tier) {
        case KernelTier::plain: return "plain";
        case KernelTier::sse2: return "sse2";
        case KernelTier::avx2: return "avx2";
    }
    return "unknown";
}

// The tables of the tiers this build and processor have, the plain one first.
inline std::vector<const KernelTable*> availableTiers() {
    std::vector<const KernelTable*> tables;
    for (KernelTier tier : kEveryTier) {
        if (const KernelTable* table = kernelsFor(tier)) tables.push_back(table);
    }
    return tables;
}

inline std::string missingTier(KernelTier tier) {
    return "the " + tierName(tier) + " kernels are not in this build or not on this processor";
}

}  // namespace morvane::testing

namespace morvane {

// Test names and failure messages show a tier by its name, not its bytes.
inline void PrintTo(KernelTier tier, std::ostream* os) { *os << testing::tierName(tier); }

}  // namespace morvane

#endif
