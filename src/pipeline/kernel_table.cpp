#include "common/kernel_table.h"

#include "common/cpu_features.h"
#include "common/simd.h"
#include "histogram/histogram_kernels.h"
#include "pixel/block_kernels.h"
#include "pixel/edge_marking_kernels.h"
#include "pixel/surface_kernels.h"
#include "table/cell_sum_kernels.h"
#include "table/profile_kernels.h"

namespace morvane {
namespace {

// Constant tables of function addresses, fixed when the library is built:
// choosing one keeps no state. The entries follow the members of
// KernelTable in order.
constexpr KernelTable kPlainKernels = {
    KernelTier::plain,         "plain",
    countLevelsScalar,         addProfilesScalar,
    addProfilesCountingScalar, sumBandCellsScalar,
    markEdgeRegionScalar,      measureBlockRowScalar,
    fillBilinearScalar,        thresholdColumnsScalar,
};

#if MORVANE_HAVE_SSE2
// The split histogram tables are plain C++, not vector code, but they are
// where the vector tiers count: the plain tier keeps the one-table loop as
// the reference.
constexpr KernelTable kSse2Kernels = {
    KernelTier::sse2,           "sse2",
    countLevelsSplit<uint32_t>, addProfilesSse2,
    addProfilesCountingSse2,    sumBandCellsSse2,
    markEdgeRegionSse2,         measureBlockRowSse2,
    fillBilinearSse2,           thresholdColumnsSse2,
};
#endif

#if MORVANE_HAVE_AVX2
// The profile sweep has no AVX2 form: its time goes to the level counts'
// table updates, which wider vectors do not shorten.
constexpr KernelTable kAvx2Kernels = {
    KernelTier::avx2,           "avx2",
    countLevelsSplit<uint32_t>, addProfilesSse2,
    addProfilesCountingSse2,    sumBandCellsAvx2,
    markEdgeRegionAvx2,         measureBlockRowAvx2,
    fillBilinearAvx2,           thresholdColumnsAvx2,
};
#endif

}  // namespace

const KernelTable* kernelsFor(KernelTier tier) {
    switch (tier) {
        case KernelTier::plain: return &kPlainKernels;
        case KernelTier::sse2:
#if MORVANE_HAVE_SSE2
            return &kSse2Kernels;
#else
            return nullptr;
#endif
        case KernelTier::avx2:
#if MORVANE_HAVE_AVX2
            return cpuHasAvx2() ? &kAvx2Kernels : nullptr;
#else
            return nullptr;
#endif
    }
    return nullptr;
}

const KernelTable& selectKernels() {
    if (const KernelTable* avx2 = kernelsFor(KernelTier::avx2)) return *avx2;
    if (const KernelTable* sse2 = kernelsFor(KernelTier::sse2)) return *sse2;
    return kPlainKernels;
}

}  // namespace morvane
