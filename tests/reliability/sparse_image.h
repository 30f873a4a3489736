// Source images that exist mostly as address space: a PROT_NONE reservation
// of imageStride x imageHeight bytes (no memory committed), in which only the
// pages under a chosen region are made readable. Any read of the library
// outside those pages faults, so the tests see strays even where the
// sanitizers do not look (memory they did not allocate).
#ifndef MORVANE_TESTS_RELIABILITY_SPARSE_IMAGE_H
#define MORVANE_TESTS_RELIABILITY_SPARSE_IMAGE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/pages.h"

namespace morvane::testing {

class SparseImage {
public:
    SparseImage(int32_t stride, int32_t height)
        : stride_(stride),
          height_(height),
          bytes_(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)) {
        void* p =
            mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    SparseImage(const SparseImage&) = delete;
    SparseImage& operator=(const SparseImage&) = delete;
    ~SparseImage() {
        if (base_ != nullptr) munmap(base_, bytes_);
    }

    bool ok() const { return base_ != nullptr; }
    const uint8_t* data() const { return base_; }
    int32_t stride() const { return stride_; }
    int32_t height() const { return height_; }

    // Makes the pages under page rows y .. y + region.height - 1, columns
    // x .. x + region.width - 1 readable and copies the region's pixels
    // (a page of exactly the region's size) there. False if mapping failed.
    bool place(int32_t x, int32_t y, const GrayPage& region, int32_t w, int32_t h) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        for (int32_t r = 0; r < h; ++r) {
            uint8_t* row = rowAddress(y + r) + x;
            const std::size_t start = reinterpret_cast<std::uintptr_t>(row) / page * page;
            const std::size_t end =
                (reinterpret_cast<std::uintptr_t>(row) + extent(w) + page - 1) / page * page;
            if (mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE) != 0)
                return false;
            for (int32_t c = 0; c < w; ++c) row[c] = region.at(c, r);
        }
        // Readable only, as the library may only read its source.
        for (int32_t r = 0; r < h; ++r) {
            uint8_t* row = rowAddress(y + r) + x;
            const std::size_t start = reinterpret_cast<std::uintptr_t>(row) / page * page;
            const std::size_t end =
                (reinterpret_cast<std::uintptr_t>(row) + extent(w) + page - 1) / page * page;
            if (mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ) != 0) return false;
        }
        return true;
    }

private:
    uint8_t* rowAddress(int32_t y) const {
        return base_ +
               static_cast<std::size_t>(height_ - 1 - y) * static_cast<std::size_t>(stride_);
    }

    int32_t stride_;
    int32_t height_;
    std::size_t bytes_;
    uint8_t* base_ = nullptr;
};

}  // namespace morvane::testing

#endif
