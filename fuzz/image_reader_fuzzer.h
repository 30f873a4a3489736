// The body shared by the image reader fuzz targets: decodes the input twice
// with small limits, so that every execution is quick. The only failure a
// reader may report is ImageError; whatever it returns must be a consistent
// page within the limits, and the same both times.
//
// Memory: while a reader runs, the bytes it holds on the heap may never
// exceed imageio::readerMemoryBound for the input's size, the readers'
// documented bound. A buffer sized by a header's claim rather than by the
// data (a page allocated before its rows arrive) breaks it on the first
// header-only file. The count comes from the sanitizers' allocation hooks,
// so it is kept in the libFuzzer and sanitizer builds; the plain replayer
// checks everything else.
#ifndef MORVANE_FUZZ_IMAGE_READER_FUZZER_H
#define MORVANE_FUZZ_IMAGE_READER_FUZZER_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image_io.h"

extern "C" {
// Weak: present only when a sanitizer runtime is linked in.
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));
}

namespace morvane::fuzzing {

using Decoder = std::vector<imageio::GrayImage> (*)(const uint8_t*, std::size_t,
                                                     const imageio::ReadLimits&);

[[noreturn]] inline void readerFailure(const char* what) {
    std::fprintf(stderr, "image reader fuzzer: %s\n", what);
    std::abort();
}

// Heap bytes held since the hooks were installed, and the most at once.
// The harness is single-threaded; this state is the harness's, not a reader's.
struct HeapCount {
    bool counting = false;
    int64_t live = 0;
    int64_t peak = 0;
};
inline HeapCount heapCount;

inline void countMalloc(const volatile void*, std::size_t size) {
    if (!heapCount.counting) return;
    heapCount.live += static_cast<int64_t>(size);
    if (heapCount.live > heapCount.peak) heapCount.peak = heapCount.live;
}
inline void countFree(const volatile void* p) {
    if (heapCount.counting && p != nullptr && __sanitizer_get_allocated_size != nullptr)
        heapCount.live -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
}

inline bool hooksInstalled() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_get_allocated_size != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree) != 0;
    return installed;
}

// Limits small enough for quick executions, large enough that a page taken
// at a header's word stands far above the bound of a short file.
inline imageio::ReadLimits fuzzLimits(imageio::InputFormat format) {
    imageio::ReadLimits limits;
    const bool tiff = format == imageio::InputFormat::Tiff;  // its codecs expand most
    limits.maxDimension = tiff ? 8192 : 4096;
    limits.maxPixels = int64_t{1} << (tiff ? 26 : 24);
    limits.maxPages = 8;
    limits.upFrontBytes = int64_t{1} << 20;
    return limits;
}

inline int fuzzReader(Decoder decode, imageio::InputFormat format, const uint8_t* data,
                      std::size_t size) {
    const imageio::ReadLimits limits = fuzzLimits(format);
    const bool counted = hooksInstalled();
    const int64_t bound = static_cast<int64_t>(imageio::readerMemoryBound(format, size, limits));
    std::vector<imageio::GrayImage> first, second;
    bool refused = false;
    heapCount = {counted, 0, 0};
    try {
        first = decode(data, size, limits);
    } catch (const imageio::ImageError&) {
        refused = true;
    }
    heapCount.counting = false;
    // The pages returned are counted too: a multi-page file holds them all
    // here, where the command holds one; allow a bound per page.
    const int64_t pages = static_cast<int64_t>(first.empty() ? 1 : first.size());
    if (counted && heapCount.peak > bound * pages) {
        std::fprintf(stderr, "image reader fuzzer: %lld bytes on the heap for %zu bytes of input (bound %lld)\n",
                     static_cast<long long>(heapCount.peak), size, static_cast<long long>(bound * pages));
        readerFailure("a reader took more memory than its data can fill");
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
        if (page.pixels.size() != static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height)) {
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
