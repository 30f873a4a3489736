// The heap layer linked into test binaries and the memory benchmark: counts
// every request and release, keeps their sequence, and can refuse a chosen
// request. Thread-safe counters; refusal and the event list are meant for
// single-threaded tests and measurements.
#ifndef MORVANE_TESTS_COUNTING_HEAP_H
#define MORVANE_TESTS_COUNTING_HEAP_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane::testing {

struct HeapCounters {
    int64_t requests;  // calls of heapAllocate, refused ones included
    int64_t refused;
    int64_t releases;    // calls of heapRelease with a non-null block
    int64_t liveBlocks;  // taken and not yet released
    std::size_t liveBytes;
    std::size_t peakBytes;
};

// One granted request or one release, with the bytes the library then held.
struct HeapEvent {
    bool take;              // a request (true) or a release (false)
    std::size_t bytes;      // the block's size
    std::size_t liveAfter;  // bytes held after the event
};

// Clears the counters, the events and any pending refusal.
void resetHeap();
// Refuses the n-th request from now (1 is the next one); 0 refuses none.
void refuseRequest(int64_t n);
HeapCounters heapCounters();
// The events since resetHeap, in order: the first kKeptHeapEvents of them.
constexpr std::size_t kKeptHeapEvents = 4096;
std::vector<HeapEvent> heapEvents();

}  // namespace morvane::testing

#endif
