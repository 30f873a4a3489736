// The shipped heap layer: the Windows process heap, malloc elsewhere.
#include "platform/heap.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace morvane {

#if defined(_WIN32)
void* heapAllocate(std::size_t bytes) noexcept { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void heapRelease(void* block) noexcept {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
#else
void* heapAllocate(std::size_t bytes) noexcept { return std::malloc(bytes); }
void heapRelease(void* block) noexcept { std::free(block); }
#endif

}  // namespace morvane
