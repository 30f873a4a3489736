// Rasters in the library's own layouts, for the tests and the benchmarks: gray
// pages stored bottom-up and 1-bit results, addressed in page / region
// coordinates (row 0 at the top).
#ifndef MORVANE_TESTS_PAGES_H
#define MORVANE_TESTS_PAGES_H

#include <cstdint>
#include <vector>

#include "common/types.h"

namespace morvane::testing {

// A size or index in a test buffer, from arithmetic on int32_t values done in
// 64 bits; the values are never negative.
constexpr std::size_t extent(int64_t n) { return static_cast<std::size_t>(n); }

struct GrayPage {
    int32_t stride = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // bottom row first

    GrayPage() = default;
    GrayPage(int32_t pageWidth, int32_t pageHeight, uint8_t fill)
        : stride((pageWidth + 3) / 4 * 4),
          height(pageHeight),
          pixels(extent(int64_t{stride} * pageHeight), fill) {}

    uint8_t& at(int32_t x, int32_t y) {
        return pixels[extent(int64_t{height - 1 - y} * stride + x)];
    }
    uint8_t at(int32_t x, int32_t y) const {
        return pixels[extent(int64_t{height - 1 - y} * stride + x)];
    }
    void fillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t level) {
        for (int32_t r = y; r < y + h; ++r)
            for (int32_t c = x; c < x + w; ++c) at(c, r) = level;
    }
    // Row y, counted from the top of the page.
    uint8_t* row(int32_t y) { return pixels.data() + extent(int64_t{height - 1 - y} * stride); }
    const uint8_t* row(int32_t y) const {
        return pixels.data() + extent(int64_t{height - 1 - y} * stride);
    }
    // The region view of the whole page, or of a rectangle of it.
    RegionView view() const { return view(0, 0, stride, height); }
    RegionView view(int32_t x, int32_t y, int32_t w, int32_t h) const {
        return {pixels.data() + extent(int64_t{height - 1 - y} * stride + x), stride, w, h};
    }
};

struct Bilevel {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint8_t> bytes;  // bottom row first

    Bilevel() = default;
    Bilevel(int32_t bitmapWidth, int32_t bitmapHeight, uint8_t fill = 0xFF)
        : width(bitmapWidth),
          height(bitmapHeight),
          stride((bitmapWidth + 31) / 32 * 4),
          bytes(extent(int64_t{stride} * bitmapHeight), fill) {}

    OutputBitmap bitmap() {
        return {bytes.data() + extent(int64_t{height - 1} * stride), stride, width, height};
    }
    bool white(int32_t c, int32_t r) const {
        return (bytes[extent(int64_t{height - 1 - r} * stride + c / 8)] & (0x80 >> (c % 8))) != 0;
    }
    void setBlack(int32_t c, int32_t r) {
        bytes[extent(int64_t{height - 1 - r} * stride + c / 8)] &=
            static_cast<uint8_t>(~(0x80 >> (c % 8)));
    }
};

// Runs Table_Bina_Ex on a region of the page into a fresh all-zero result.
inline int32_t binarize(const GrayPage& page, int32_t x, int32_t y, int32_t w, int32_t h,
                        int32_t contrast, Bilevel* out);

}  // namespace morvane::testing

#include "morvane.h"

namespace morvane::testing {

inline int32_t binarize(const GrayPage& page, int32_t x, int32_t y, int32_t w, int32_t h,
                        int32_t contrast, Bilevel* out) {
    *out = Bilevel(w, h, 0x00);
    return Table_Bina_Ex(page.pixels.data(), page.stride, page.height, x, y, w, h,
                         out->bytes.data(), static_cast<uint32_t>(out->bytes.size()), out->stride,
                         contrast);
}

}  // namespace morvane::testing

#endif
