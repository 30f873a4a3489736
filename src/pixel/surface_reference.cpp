// A strip's thresholds with the processor's kernels (surface.h), for tests
// and benchmarks that run the stage outside a call of the library; the
// shipped library does not link it.
#include "pixel/surface.h"

namespace morvane {

void thresholdStrip(SurfaceValue* surface, RegionView stripRegion, OutputBitmap stripOutput,
                    int32_t stripIndex, int32_t blockTolerance, const BlockStats* prevRow,
                    const BlockStats* curRow) {
    thresholdStrip(surface, stripRegion, stripOutput, stripIndex, blockTolerance, prevRow, curRow,
                   selectKernels());
}

}  // namespace morvane
