// One page through the library: the gray page laid out as Table_Bina_Ex
// takes it (rows bottom-up, stride padded to a multiple of 4), the call, and
// the result turned back into a top-down 1-bit image.
#ifndef MORVANE_CLI_BINARIZE_H
#define MORVANE_CLI_BINARIZE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "common/executor.h"
#include "imageio/image_io.h"
#include "page_contrast.h"
#include "pipeline/validate.h"

namespace morvane::cli {

// A rectangle in page coordinates, origin at the top left.
struct Region {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The library's limits of a region and a contrast, as the command and the
// Python module check their arguments against them and spell them in
// messages: "5 x 5", "-50 .. 50".
inline bool contrastInRange(int64_t contrast) {
    return contrast >= -kContrastLimit && contrast <= kContrastLimit;
}
std::string smallestRegionText();
std::string contrastRangeText();

using frontend::ContrastSetting;
// --contrast's text: "auto" (that spelling alone) or an integer in range.
// False, with the reason in *error, on anything else.
bool parseContrast(const std::string& text, ContrastSetting* setting, std::string* error);

// The region to use on a page of width x height pixels: the requested one,
// or the whole page. Returns an empty string when it fits, else the reason
// it does not.
std::string resolveRegion(const std::optional<Region>& requested, int32_t width, int32_t height,
                          Region* resolved);
inline std::string resolveRegion(const std::optional<Region>& requested,
                                 const imageio::GrayImage& page, Region* resolved) {
    return resolveRegion(requested, page.width, page.height, resolved);
}

// The buffers of one page's call. A worker keeps them from page to page, so
// that a run of pages of one size takes their memory once instead of
// having fresh pages mapped and zeroed for every page.
struct PageBuffers {
    imageio::GrayImage staging;   // the page as a reader gives it, on its way to source
    imageio::LaidOutPage source;  // the page, as the library takes it
    std::vector<uint8_t> output;  // the library's result, rows bottom-up
    imageio::BilevelImage image;  // the result, top-down, for the writers

    // What the buffers hold, in bytes.
    uint64_t bytes() const {
        return uint64_t{staging.pixels.capacity()} + source.pixels.capacity() + output.capacity() +
               image.bits.capacity();
    }
    // Gives every buffer's memory back. The staging page keeps what a reader
    // has set of it (the workspace gives the memory back from inside a
    // reader, when a page is admitted).
    void clear() {
        std::vector<uint8_t>().swap(staging.pixels);
        source = imageio::LaidOutPage();
        output = std::vector<uint8_t>();
        image = imageio::BilevelImage();
    }
};

// Binarizes the region (which resolveRegion accepted) of buffers->source at
// the contrast setting (auto: a black and white region as it is, else the
// contrast chosen for it), the result in buffers->image; the result code
// is the library's. With analysis the call that made the output is
// observed as it runs and its record kept there, on the caller's thread;
// otherwise, with an executor of more than one thread, the page (or each
// trial of auto) is spread over its threads, with the same bits.
frontend::PageContrast binarizeLaidOut(PageBuffers* buffers, const Region& region,
                                       ContrastSetting contrast, Executor* executor,
                                       std::optional<frontend::PageAnalysis>* analysis);

struct PageResult {
    int32_t code = 0;  // the library's result code
    frontend::PageContrast contrast;
    imageio::BilevelImage image;
    std::optional<frontend::PageAnalysis> analysis;
};

// The plain form, on a page of its own buffers: the page laid out by
// layOut, then binarizeLaidOut on one thread. With analyze set the call also
// records its analysis (the same stages, observed as they run).
PageResult binarizePage(const imageio::GrayImage& page, const Region& region,
                        ContrastSetting contrast, bool analyze);

using frontend::resultName;

}  // namespace morvane::cli

#endif
