#include "recording_heap.h"

#include <cstdlib>
#include <cstring>

#include "platform/heap.h"

namespace morvane {
namespace {

// A call takes a handful of blocks; events past this many are counted but
// not kept.
constexpr std::size_t kMaxEvents = 4096;

bench::HeapEvent events[kMaxEvents];
std::size_t eventCount = 0;
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

// Each block carries its size in front, so releases are counted in bytes.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void record(bool take, std::size_t bytes) {
    if (eventCount < kMaxEvents) events[eventCount] = {take, bytes, liveBytes};
    ++eventCount;
}

}  // namespace

void* heapAllocate(std::size_t bytes) noexcept {
    if (bytes > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(bytes + kHeader));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &bytes, sizeof bytes);
    liveBytes += bytes;
    if (liveBytes > peakBytes) peakBytes = liveBytes;
    record(true, bytes);
    return raw + kHeader;
}

void heapRelease(void* block) noexcept {
    if (block == nullptr) return;
    auto* raw = static_cast<unsigned char*>(block) - kHeader;
    std::size_t bytes = 0;
    std::memcpy(&bytes, raw, sizeof bytes);
    liveBytes -= bytes;
    record(false, bytes);
    std::free(raw);
}

namespace bench {

void startHeapRecording() {
    eventCount = 0;
    liveBytes = 0;
    peakBytes = 0;
}

std::vector<HeapEvent> heapEvents() {
    const std::size_t kept = eventCount < kMaxEvents ? eventCount : kMaxEvents;
    return std::vector<HeapEvent>(events, events + kept);
}

std::size_t heapPeakBytes() { return peakBytes; }
std::size_t heapLiveBytes() { return liveBytes; }

}  // namespace bench
}  // namespace morvane
