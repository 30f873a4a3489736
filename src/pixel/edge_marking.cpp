#include "pixel/edge_marking.h"

// PLACEHOLDER: replaced by the pixel work.
namespace morvane {
void markEdges(RegionView, OutputBitmap, int32_t) {}
}  // namespace morvane
