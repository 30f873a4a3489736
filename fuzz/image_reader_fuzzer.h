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
//
// The pages are then read again as the command reads them, laid out for the
// library (rows bottom-up, stride padded to 4), from memory and from a file,
// into buffers that still hold bytes of another page: every byte must be the
// decoded page's, or white padding.
#ifndef MORVANE_FUZZ_IMAGE_READER_FUZZER_H
#define MORVANE_FUZZ_IMAGE_READER_FUZZER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/image_io.h"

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
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks != nullptr &&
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

// The input as a file: a memory-backed one, so that the readers' file paths
// (rows read by a few large system calls) run without touching the disk.
// Null when the system has no such file.
inline std::shared_ptr<const imageio::ByteSource> asFile(const uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("fuzz-input", 0);
    if (fd < 0) return nullptr;
    std::shared_ptr<const imageio::ByteSource> source;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (written == size) source = imageio::openInput("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    return source;
}

// Reads source page by page into the library's layout and checks each page
// against pages, the same input decoded whole.
inline void checkLaidOut(const std::shared_ptr<const imageio::ByteSource>& source,
                         const imageio::ReadLimits& limits,
                         const std::vector<imageio::GrayImage>& pages) {
    imageio::LaidOutPage laid;
    imageio::GrayImage staging;
    std::size_t count = 0;
    try {
        const std::unique_ptr<imageio::PageReader> reader = imageio::openPages(source, limits);
        for (;;) {
            // Bytes no reader writes: a row left unfilled shows.
            if (!laid.pixels.empty()) std::memset(laid.pixels.data(), 0xA5, laid.pixels.size());
            if (!reader->nextLaidOut(&laid, &staging)) break;
            if (count == pages.size()) readerFailure("more pages laid out than decoded");
            const imageio::GrayImage& page = pages[count++];
            const std::size_t width = static_cast<std::size_t>(page.width);
            if (laid.width != page.width || laid.height != page.height ||
                laid.stride != (page.width + 3) / 4 * 4 ||
                laid.pixels.size() <
                    static_cast<std::size_t>(laid.stride) * static_cast<std::size_t>(page.height)) {
                readerFailure("a laid-out page of another size");
            }
            for (int32_t y = 0; y < page.height; ++y) {
                const uint8_t* row = laid.row(y);
                if (std::memcmp(row, page.pixels.data() + static_cast<std::size_t>(y) * width,
                                width) != 0)
                    readerFailure("a laid-out row differs from the decoded page");
                for (int32_t x = page.width; x < laid.stride; ++x)
                    if (row[x] != 0xFF) readerFailure("laid-out padding that is not white");
            }
        }
    } catch (const imageio::ImageError&) {
        readerFailure("a file decoded whole was refused when laid out");
    }
    if (count != pages.size()) readerFailure("fewer pages laid out than decoded");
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
        std::fprintf(
            stderr,
            "image reader fuzzer: %lld bytes on the heap for %zu bytes of input (bound %lld)\n",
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
        if (page.pixels.size() !=
            static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height)) {
            readerFailure("pixel buffer of the wrong size");
        }
        if (page.width != second[i].width || page.height != second[i].height ||
            page.pixels != second[i].pixels) {
            readerFailure("two decodes of the same input differ");
        }
    }
    // PDF pages are rendered at the decoder's own resolution, which the
    // command's reader does not take; the other formats are read alike.
    if (format != imageio::InputFormat::Pdf && imageio::detectFormat(data, size) == format) {
        checkLaidOut(std::make_shared<imageio::MemorySource>(data, size), limits, first);
        if (const auto file = asFile(data, size)) checkLaidOut(file, limits, first);
    }
    return 0;
}

}  // namespace morvane::fuzzing

#endif
