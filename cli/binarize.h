// One page through the library: the gray page laid out as Table_Bina_Ex
// takes it (rows bottom-up, stride padded to a multiple of 4), the call, and
// the result turned back into a top-down 1-bit image.
#ifndef MORVANE_CLI_BINARIZE_H
#define MORVANE_CLI_BINARIZE_H

#include <cstdint>
#include <optional>
#include <string>

#include "analysis.h"
#include "image_io.h"

namespace morvane::cli {

// A rectangle in page coordinates, origin at the top left.
struct Region {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The smallest region the library accepts.
constexpr int32_t kMinRegionSide = 5;

// The region to use on a page: the requested one, or the whole page. Returns
// an empty string when it fits, else the reason it does not.
std::string resolveRegion(const std::optional<Region>& requested, const imageio::GrayImage& page,
                          Region* resolved);

struct PageResult {
    int32_t code = 0;  // the library's result code
    imageio::BilevelImage image;
    std::optional<tools::PageAnalysis> analysis;
};

// Binarizes a region that resolveRegion accepted. With analyze set the call
// also records its analysis (the same stages, observed as they run).
PageResult binarizePage(const imageio::GrayImage& page, const Region& region, int32_t contrast,
                        bool analyze);

using tools::resultName;

}  // namespace morvane::cli

#endif
