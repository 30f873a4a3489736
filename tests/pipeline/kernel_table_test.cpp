// The choice of kernel table: every table whole and named for its tier, the
// plain one always there, and a call given the best tier the processor has.
#include "common/kernel_table.h"

#include <gtest/gtest.h>

#include "common/cpu_features.h"
#include "common/simd.h"
#include "support/kernel_tiers.h"

namespace morvane {
namespace {

TEST(KernelTable, EveryTableIsWholeAndNamedForItsTier) {
    for (KernelTier tier : testing::kEveryTier) {
        const KernelTable* kernels = kernelsFor(tier);
        if (kernels == nullptr) continue;
        SCOPED_TRACE(testing::tierName(tier));
        EXPECT_EQ(kernels->tier, tier);
        EXPECT_EQ(kernels->name, testing::tierName(tier));
        EXPECT_NE(kernels->countLevels, nullptr);
        EXPECT_NE(kernels->addProfiles, nullptr);
        EXPECT_NE(kernels->addProfilesCounting, nullptr);
        EXPECT_NE(kernels->sumBandCells, nullptr);
        EXPECT_NE(kernels->markEdgeRegion, nullptr);
        EXPECT_NE(kernels->measureBlockRow, nullptr);
        EXPECT_NE(kernels->fillBilinear, nullptr);
        EXPECT_NE(kernels->thresholdColumns, nullptr);
    }
}

// The tiers this build holds, the AVX2 one only where the processor has it.
TEST(KernelTable, TiersFollowTheBuildAndTheProcessor) {
    EXPECT_NE(kernelsFor(KernelTier::plain), nullptr);
    EXPECT_EQ(kernelsFor(KernelTier::sse2) != nullptr, MORVANE_HAVE_SSE2 != 0);
    EXPECT_EQ(kernelsFor(KernelTier::avx2) != nullptr, MORVANE_HAVE_AVX2 != 0 && cpuHasAvx2());
}

TEST(KernelTable, SelectionTakesTheBestTierThereIs) {
    KernelTier best = KernelTier::plain;
    for (KernelTier tier : testing::kEveryTier) {
        if (kernelsFor(tier) != nullptr) best = tier;
    }
    EXPECT_EQ(selectKernels().tier, best);
    EXPECT_EQ(&selectKernels(), kernelsFor(best));
}

}  // namespace
}  // namespace morvane
