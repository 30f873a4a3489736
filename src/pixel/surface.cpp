#include "pixel/surface.h"

// PLACEHOLDER: replaced by the pixel work.
namespace morvane {
void thresholdStrip(int32_t*, RegionView, OutputBitmap, int32_t, int32_t, const BlockStats*,
                    const BlockStats*) {}
}  // namespace morvane
