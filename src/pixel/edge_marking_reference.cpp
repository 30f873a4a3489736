// The reference form of edge marking (edge_marking.h): the whole region in
// one pass. Tests and benchmarks link it, the shipped library does not.
#include "pixel/edge_marking.h"

namespace morvane {

void markEdges(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold,
               const KernelTable& kernels) {
    markEdgeRows(region, bitmap, edgeThreshold, 0, region.height - 1, kernels);
}

void markEdges(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold) {
    markEdges(region, bitmap, edgeThreshold, selectKernels());
}

}  // namespace morvane
