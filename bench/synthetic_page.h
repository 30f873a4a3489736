// Deterministic synthetic form pages for the benchmarks: paper with uneven
// lighting and noise, a ruled table with thin and thick rules, a tinted
// header row and a tinted column, and text-like strokes in and around the
// table. The content is drawn at a fixed 300 dpi scale, so a larger page holds
// more table rows, columns and words, and every megapixel looks alike.
#ifndef MORVANE_BENCH_SYNTHETIC_PAGE_H
#define MORVANE_BENCH_SYNTHETIC_PAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

namespace morvane::bench {

// An 8-bit page stored bottom-up with stride == width (a multiple of 4), as
// Table_Bina_Ex takes it.
struct GrayImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // bottom row first

    std::size_t size() const { return pixels.size(); }
    uint8_t* row(int32_t y) {  // y counted from the top of the page
        return pixels.data() + static_cast<std::size_t>(int64_t{height - 1 - y} * width);
    }
    const uint8_t* row(int32_t y) const {
        return pixels.data() + static_cast<std::size_t>(int64_t{height - 1 - y} * width);
    }
    // The whole page as the region.
    RegionView view() const {
        return {row(0), width, width, height};
    }
};

// width is rounded up to a multiple of 4. The same arguments give the same
// page on every machine.
GrayImage makeFormPage(int32_t width, int32_t height, uint32_t seed = 1);

// A page of about megapixels million pixels with the A4 aspect ratio.
GrayImage makeFormPageMegapixels(double megapixels, uint32_t seed = 1);

// The reference page: A4 at 300 dpi.
constexpr int32_t kA4Width = 2480;
constexpr int32_t kA4Height = 3508;

// The page sizes of the scaling sweep, smallest first, A4 among them.
struct PageSize {
    int32_t width;
    int32_t height;
};
std::vector<PageSize> sweepSizes();

std::string sizeName(int32_t width, int32_t height);

// Writes the page as a binary PGM (top row first); false on any I/O error.
bool writePgm(const GrayImage& page, const std::string& path);

}  // namespace morvane::bench

#endif
