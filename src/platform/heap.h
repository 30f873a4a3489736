// The one door to the process heap. Every work buffer of the library is taken
// and released here. The shipped library links the system implementation;
// tests link one that can refuse a chosen request and counts what is taken.
#ifndef MORVANE_PLATFORM_HEAP_H
#define MORVANE_PLATFORM_HEAP_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace morvane {

// Returns null when the heap refuses. bytes is never 0.
[[nodiscard]] void* heapAllocate(std::size_t bytes) noexcept;
// Accepts null.
void heapRelease(void* block) noexcept;

// Sole owner of one heap array of trivially copyable T; releases it on every
// path out of the scope that took it.
template <typename T>
class HeapArray {
public:
    HeapArray() noexcept = default;
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    HeapArray(HeapArray&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    HeapArray& operator=(HeapArray&& other) noexcept {
        if (this != &other) {
            heapRelease(data_);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    ~HeapArray() { heapRelease(data_); }

    // Takes room for count elements (at least one); false when the size does
    // not fit in size_t or the heap refuses.
    [[nodiscard]] bool allocate(std::size_t count) noexcept {
        heapRelease(data_);
        data_ = nullptr;
        if (count == 0) count = 1;
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
        data_ = static_cast<T*>(heapAllocate(count * sizeof(T)));
        return data_ != nullptr;
    }

    // Hands the array to the caller, who must give it to heapRelease.
    [[nodiscard]] T* release() noexcept { return std::exchange(data_, nullptr); }
    // Takes ownership of an array that came from heapAllocate.
    void reset(T* data) noexcept {
        heapRelease(data_);
        data_ = data;
    }

    T* get() const noexcept { return data_; }
    T& operator[](std::size_t i) const noexcept { return data_[i]; }
    explicit operator bool() const noexcept { return data_ != nullptr; }

private:
    T* data_ = nullptr;
};

}  // namespace morvane

#endif
