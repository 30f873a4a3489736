// The inner loops of every stage, as one table of entry points per
// instruction-set tier. A call picks its table once (selectKernels) and hands
// it down with the stage inputs; stage code calls kernels.fillBilinear(...)
// and never names a tier. Every entry of every table gives the same bits as
// the plain table's, which the kernel tests check on random inputs and the
// end-to-end tests check on whole pages, tier by tier.
//
// Adding a kernel: one member here, one entry in each table of
// kernel_table.cpp. Adding a tier: one table there and one branch in
// kernelsFor.
#ifndef MORVANE_COMMON_KERNEL_TABLE_H
#define MORVANE_COMMON_KERNEL_TABLE_H

#include <cstddef>
#include <cstdint>

#include "common/types.h"

namespace morvane {

struct ColumnSpan;  // table/cell_sum_kernels.h

enum class KernelTier : int32_t {
    plain,  // plain C++ loops, on every target
    sse2,   // x86-64 and the 32-bit x86 builds (-msse2)
    avx2,   // 64-bit x86, when the processor and the operating system have AVX2
};

struct KernelTable {
    KernelTier tier;
    const char* name;  // "plain", "sse2", "avx2", for test and benchmark reports

    // Adds one to counts[level] for every region pixel (histogram_kernels.h).
    void (*countLevels)(RegionView region, HistogramCount* counts);

    // Adds every region pixel to rowProfile[r] and colProfile[c]; scratch
    // (width entries) is work memory whose contents are left undefined. The
    // counting form also counts the levels into levelCounts in the same sweep,
    // through pairCounts (kPairCounts entries of work memory) where it is not
    // null and the tier has a pair-counting form (profile_kernels.h).
    void (*addProfiles)(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                        int64_t* scratch);
    void (*addProfilesCounting)(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                                int64_t* scratch, HistogramCount* levelCounts,
                                uint32_t* pairCounts);

    // The gray sums of the cells of one row band (cell_sum_kernels.h).
    void (*sumBandCells)(RegionView region, int32_t top, int32_t bottom, const ColumnSpan* spans,
                         int32_t spanCount, int64_t* sums);

    // The edge marks of centre rows firstRow ... lastRow, columns 8 ...
    // lastColumn (edge_marking_kernels.h).
    void (*markEdgeRegion)(RegionView region, OutputBitmap bitmap, int32_t firstRow,
                           int32_t lastRow, int32_t lastColumn, int32_t edgeThreshold);

    // The measurement of the blocks of one block row (block_kernels.h).
    void (*measureBlockRow)(BlockStats* stats, RegionView region, OutputBitmap output, int32_t top,
                            int32_t bottom, int32_t blockColumns);

    // The bilinear surface of one interval and the per-pixel decision of
    // strip columns against it (surface_kernels.h).
    void (*fillBilinear)(SurfaceValue* surface, std::ptrdiff_t rowPitch, int32_t columns,
                         int32_t rows, int32_t a, int32_t b, int32_t c, int32_t d);
    void (*thresholdColumns)(RegionView strip, OutputBitmap output, const SurfaceValue* thresholds,
                             std::ptrdiff_t rowPitch, int32_t first, int32_t columns, int32_t rows);
};

// The table of a tier, or null when this build leaves the tier out or the
// processor running the call lacks it. The plain table is always there.
[[nodiscard]] const KernelTable* kernelsFor(KernelTier tier);

// The table of the best tier this build and processor have. It asks the
// processor afresh on every call (see cpu_features.h): callers ask once per
// call of the library and pass the table down.
[[nodiscard]] const KernelTable& selectKernels();

}  // namespace morvane

#endif
