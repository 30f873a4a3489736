// The heap layer linked into test binaries: counts every request and release
// and can refuse a chosen request. Thread-safe counters; refusal is meant for
// single-threaded tests.
#ifndef MORVANE_TESTS_COUNTING_HEAP_H
#define MORVANE_TESTS_COUNTING_HEAP_H

#include <cstddef>
#include <cstdint>

namespace morvane::testing {

struct HeapCounters {
    int64_t requests;    // calls of heapAllocate, refused ones included
    int64_t refused;
    int64_t releases;    // calls of heapRelease with a non-null block
    int64_t liveBlocks;  // taken and not yet released
    std::size_t liveBytes;
    std::size_t peakBytes;
};

// Clears the counters and any pending refusal.
void resetHeap();
// Refuses the n-th request from now (1 is the next one); 0 refuses none.
void refuseRequest(int64_t n);
HeapCounters heapCounters();

}  // namespace morvane::testing

#endif
