// The --overlay picture: the page in colour with the region, the detected
// cuts and the accepted shaded cells drawn over it.
#ifndef MORVANE_CLI_OVERLAY_H
#define MORVANE_CLI_OVERLAY_H

#include "analysis.h"
#include "run/binarize.h"

namespace morvane::cli {

// Colours: region outline orange; row cuts red and column cuts blue (a dark
// band's trailing edge in a lighter shade); accepted shaded cells tinted
// green with a green outline. The page is lightened so the marks stand out.
imageio::RgbImage drawOverlay(const imageio::GrayImage& page, const Region& region,
                              const frontend::PageAnalysis& analysis);

}  // namespace morvane::cli

#endif
