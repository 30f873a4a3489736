// Random test pages for the reliability tests: forms with rules, tinted
// cells, strokes and noise (several histogram modes, so the cell list is
// taken), pure noise, and uniform pages.
#ifndef MORVANE_TESTS_RELIABILITY_RANDOM_PAGES_H
#define MORVANE_TESTS_RELIABILITY_RANDOM_PAGES_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "common/kernel_table.h"
#include "morvane.h"
#include "pipeline/pipeline.h"
#include "support/pages.h"

namespace morvane::testing {

inline int32_t uniformInt(std::mt19937& rng, int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(rng);
}

inline uint8_t clampLevel(int32_t level) { return static_cast<uint8_t>(std::clamp(level, 0, 255)); }

// Paper around 215, ink around 35, a tint around 150, each with noise, and
// a grid of rules with a tinted header band and text-like strokes.
inline GrayPage randomForm(std::mt19937& rng, int32_t width, int32_t height) {
    GrayPage page(width, height, 0);
    const int32_t paper = uniformInt(rng, 195, 235);
    const int32_t ink = uniformInt(rng, 15, 60);
    const int32_t tint = uniformInt(rng, 130, 170);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < page.stride; ++x)
            page.at(x, y) = clampLevel(paper + uniformInt(rng, -8, 8) + (x + y) % 5);
    auto shade = [&](int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t level, int32_t noise) {
        for (int32_t y = std::max(y0, 0); y < std::min(y0 + h, height); ++y)
            for (int32_t x = std::max(x0, 0); x < std::min(x0 + w, width); ++x)
                page.at(x, y) = clampLevel(level + uniformInt(rng, -noise, noise));
    };
    const int32_t columns = uniformInt(rng, 1, 4);
    const int32_t rows = uniformInt(rng, 1, 5);
    const int32_t left = uniformInt(rng, 0, width / 8),
                  right = width - uniformInt(rng, 1, width / 8 + 1);
    const int32_t top = uniformInt(rng, 0, height / 8),
                  bottom = height - uniformInt(rng, 1, height / 8 + 1);
    const int32_t rowHeight = std::max(1, (bottom - top) / rows);
    const int32_t columnWidth = std::max(1, (right - left) / columns);
    shade(left, top, right - left, rowHeight, tint, 6);  // tinted header row
    for (int32_t i = 0; i <= rows; ++i)
        shade(left, top + i * rowHeight, right - left, uniformInt(rng, 1, 3), ink, 6);
    for (int32_t j = 0; j <= columns; ++j)
        shade(left + j * columnWidth, top, uniformInt(rng, 1, 3), bottom - top, ink, 6);
    const int32_t strokes = width * height / 300;
    for (int32_t s = 0; s < strokes; ++s) {
        const bool across = uniformInt(rng, 0, 1) == 1;
        shade(uniformInt(rng, 0, width - 1), uniformInt(rng, 0, height - 1),
              across ? uniformInt(rng, 3, 9) : 2, across ? 2 : uniformInt(rng, 3, 9), ink + 10, 10);
    }
    return page;
}

inline GrayPage randomNoise(std::mt19937& rng, int32_t width, int32_t height) {
    GrayPage page(width, height, 0);
    for (uint8_t& p : page.pixels) p = static_cast<uint8_t>(uniformInt(rng, 0, 255));
    return page;
}

// The result of one call: its code and the whole output buffer.
struct CallResult {
    int32_t code = 0;
    std::vector<uint8_t> output;
    bool operator==(const CallResult& other) const {
        return code == other.code && output == other.output;
    }
};

// Runs Table_Bina_Ex on a region into an output of the smallest stride
// prefilled with fill; with kernels, the internal entry with that table.
inline CallResult runRegion(const GrayPage& page, int32_t x, int32_t y, int32_t w, int32_t h,
                            int32_t contrast, uint8_t fill = 0x00,
                            const KernelTable* kernels = nullptr) {
    const int32_t outputStride = (w + 31) / 32 * 4;
    CallResult result;
    result.output.assign(extent(int64_t{outputStride} * h), fill);
    const auto size = static_cast<uint32_t>(result.output.size());
    result.code =
        kernels == nullptr
            ? Table_Bina_Ex(page.pixels.data(), page.stride, page.height, x, y, w, h,
                            result.output.data(), size, outputStride, contrast)
            : binarizeTraced(page.pixels.data(), page.stride, page.height, x, y, w, h,
                             result.output.data(), size, outputStride, contrast, nullptr, *kernels);
    return result;
}

// runRegion through binarizeShared with executor and the processor's
// kernels; smallestSharedPage 0 spreads even the smallest page that has
// room for two bands.
inline CallResult runShared(const GrayPage& page, int32_t x, int32_t y, int32_t w, int32_t h,
                            int32_t contrast, uint8_t fill, Executor& executor,
                            int64_t smallestSharedPage = 0) {
    const int32_t outputStride = (w + 31) / 32 * 4;
    CallResult result;
    result.output.assign(extent(int64_t{outputStride} * h), fill);
    result.code =
        binarizeShared(page.pixels.data(), page.stride, page.height, x, y, w, h,
                       result.output.data(), static_cast<uint32_t>(result.output.size()),
                       outputStride, contrast, executor, selectKernels(), smallestSharedPage);
    return result;
}

// One case of the allocation-failure tables: a region of w x h, inside a
// larger page on odd trials, a random contrast on two trials in three, and
// noise in place of a form on every fifth.
struct RegionCase {
    GrayPage page;
    int32_t x, y, w, h, contrast;
};

inline RegionCase randomRegionCase(std::mt19937& rng, int trial, int32_t w, int32_t h) {
    const int32_t x = trial % 2 ? uniformInt(rng, 0, 20) : 0;
    const int32_t y = trial % 2 ? uniformInt(rng, 0, 20) : 0;
    const int32_t contrast = trial % 3 == 0 ? 0 : uniformInt(rng, -50, 50);
    GrayPage page = trial % 5 == 4 ? randomNoise(rng, x + w, y + h) : randomForm(rng, x + w, y + h);
    return {std::move(page), x, y, w, h, contrast};
}

// The region copied into a page of its own size.
inline GrayPage copyRegion(const GrayPage& page, int32_t x, int32_t y, int32_t w, int32_t h) {
    GrayPage copy(w, h, 0);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) copy.at(c, r) = page.at(x + c, y + r);
    return copy;
}

}  // namespace morvane::testing

#endif
