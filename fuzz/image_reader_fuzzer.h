// The body shared by the image reader fuzz targets: decodes the input twice
// with small limits, so that every execution is quick and any allocation of
// a declared size would stand out under libFuzzer's -malloc_limit_mb. The
// only failure a reader may report is ImageError; whatever it returns must be
// a consistent page within the limits, and the same both times.
#ifndef MORVANE_FUZZ_IMAGE_READER_FUZZER_H
#define MORVANE_FUZZ_IMAGE_READER_FUZZER_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image_io.h"

namespace morvane::fuzzing {

using Decoder = std::vector<imageio::GrayImage> (*)(const uint8_t*, std::size_t,
                                                     const imageio::ReadLimits&);

[[noreturn]] inline void readerFailure(const char* what) {
    std::fprintf(stderr, "image reader fuzzer: %s\n", what);
    std::abort();
}

inline int fuzzReader(Decoder decode, const uint8_t* data, std::size_t size) {
    imageio::ReadLimits limits;
    limits.maxDimension = 4096;
    limits.maxPixels = int64_t{1} << 22;
    limits.maxPages = 8;
    std::vector<imageio::GrayImage> first, second;
    bool refused = false;
    try {
        first = decode(data, size, limits);
    } catch (const imageio::ImageError&) {
        refused = true;
    }
    try {
        second = decode(data, size, limits);
        if (refused) readerFailure("the same input was refused once and accepted once");
    } catch (const imageio::ImageError&) {
        if (!refused) readerFailure("the same input was accepted once and refused once");
    }
    if (refused) return 0;
    if (first.empty()) readerFailure("a decoded file has no page");
    if (static_cast<int64_t>(first.size()) > limits.maxPages) readerFailure("too many pages");
    if (first.size() != second.size()) readerFailure("page counts differ between two decodes");
    for (std::size_t i = 0; i < first.size(); ++i) {
        const imageio::GrayImage& page = first[i];
        if (page.width <= 0 || page.height <= 0) readerFailure("a page without pixels");
        if (page.width > limits.maxDimension || page.height > limits.maxDimension ||
            int64_t{page.width} * page.height > limits.maxPixels) {
            readerFailure("a page over the limits");
        }
        if (page.pixels.size() != static_cast<std::size_t>(page.width) * page.height) {
            readerFailure("pixel buffer of the wrong size");
        }
        if (page.width != second[i].width || page.height != second[i].height ||
            page.pixels != second[i].pixels) {
            readerFailure("two decodes of the same input differ");
        }
    }
    return 0;
}

}  // namespace morvane::fuzzing

#endif
