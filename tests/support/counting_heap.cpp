#include "support/counting_heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"

namespace morvane {
namespace {

std::atomic<int64_t> requests{0};
std::atomic<int64_t> refused{0};
std::atomic<int64_t> releases{0};
std::atomic<int64_t> liveBlocks{0};
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
std::atomic<int64_t> refuseAt{0};

// Each event takes the next slot; concurrent calls write different slots.
testing::HeapEvent events[testing::kKeptHeapEvents];
std::atomic<std::size_t> eventCount{0};

void record(bool take, std::size_t bytes, std::size_t liveAfter) {
    const std::size_t slot = eventCount++;
    if (slot < testing::kKeptHeapEvents) events[slot] = {take, bytes, liveAfter};
}

// Each block carries its size in front, so releases can be counted in bytes.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

constexpr std::size_t kGarbageBytes = std::size_t{1} << 20;

void* heapAllocate(std::size_t bytes) noexcept {
    const int64_t n = ++requests;
    if (refuseAt.load() != 0 && n == refuseAt.load()) {
        ++refused;
        return nullptr;
    }
    if (bytes > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(bytes + kHeader));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &bytes, sizeof bytes);
    // A fresh block holds garbage, as a reused one from the system heap may:
    // a stage that reads what it did not write then gives other bits. The
    // first megabyte is enough for the test pages and keeps huge blocks
    // unread.
    const std::size_t garbage = bytes < kGarbageBytes ? bytes : kGarbageBytes;
    for (std::size_t i = 0; i < garbage; ++i) {
        raw[kHeader + i] = static_cast<unsigned char>((i * 167 + bytes) >> 2);
    }
    ++liveBlocks;
    const std::size_t now = liveBytes += bytes;
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    record(true, bytes, now);
    return raw + kHeader;
}

void heapRelease(void* block) noexcept {
    if (block == nullptr) return;
    auto* raw = static_cast<unsigned char*>(block) - kHeader;
    std::size_t bytes = 0;
    std::memcpy(&bytes, raw, sizeof bytes);
    ++releases;
    --liveBlocks;
    record(false, bytes, liveBytes -= bytes);
    std::free(raw);
}

namespace testing {

void resetHeap() {
    requests = 0;
    refused = 0;
    releases = 0;
    liveBlocks = 0;
    liveBytes = 0;
    peakBytes = 0;
    refuseAt = 0;
    eventCount = 0;
}

void refuseRequest(int64_t n) { refuseAt = n == 0 ? 0 : requests.load() + n; }

HeapCounters heapCounters() {
    return {requests.load(),   refused.load(),   releases.load(),
            liveBlocks.load(), liveBytes.load(), peakBytes.load()};
}

std::vector<HeapEvent> heapEvents() {
    const std::size_t count = eventCount.load();
    const std::size_t kept = count < kKeptHeapEvents ? count : kKeptHeapEvents;
    return std::vector<HeapEvent>(events, events + kept);
}

}  // namespace testing
}  // namespace morvane
