// A heap layer for the memory measurements: like the test suite's counting
// heap, but it also keeps the sequence of requests and releases, so that a
// call's peak can be traced back to the buffers that make it up. Meant for
// single-threaded measuring programs.
#ifndef MORVANE_BENCH_RECORDING_HEAP_H
#define MORVANE_BENCH_RECORDING_HEAP_H

#include <cstddef>
#include <vector>

namespace morvane::bench {

struct HeapEvent {
    bool take;              // a request (true) or a release (false)
    std::size_t bytes;      // the block's size
    std::size_t liveAfter;  // bytes held by the library after the event
};

// Forgets every earlier event and starts counting from zero live bytes.
void startHeapRecording();
std::vector<HeapEvent> heapEvents();
std::size_t heapPeakBytes();
std::size_t heapLiveBytes();

}  // namespace morvane::bench

#endif
