// PreparedPage against the calls it stands for, for the reliability tests:
// one region prepared once and rendered at several contrasts in turn, with
// any one heap request of the whole sequence refused.
#ifndef MORVANE_TESTS_RELIABILITY_PREPARED_PAGES_H
#define MORVANE_TESTS_RELIABILITY_PREPARED_PAGES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pipeline/prepared_page.h"
#include "reliability/random_pages.h"
#include "support/counting_heap.h"

namespace morvane::testing {

// How a region is prepared: on the caller's thread with kernels, or over
// executor with the processor's kernels, down to the smallest page.
struct PrepareRoute {
    const KernelTable* kernels;
    Executor* executor;
};

// The call a render stands for: binarizeTraced with the route's kernels, or
// binarizeShared over its executor.
inline CallResult callFor(const RegionCase& rc, int32_t contrast, uint8_t fill,
                          const PrepareRoute& route) {
    return route.executor
               ? runShared(rc.page, rc.x, rc.y, rc.w, rc.h, contrast, fill, *route.executor)
               : runRegion(rc.page, rc.x, rc.y, rc.w, rc.h, contrast, fill, route.kernels);
}

// Prepares rc once and renders each of contrasts in turn into a buffer of
// the smallest stride prefilled with fill, refusing the refuse-th heap
// request from the prepare on (0: none). One result per render; the heap's
// counters hold the sequence's requests.
inline std::vector<CallResult> renderPrepared(const RegionCase& rc,
                                              const std::vector<int32_t>& contrasts, uint8_t fill,
                                              const PrepareRoute& route, int64_t refuse) {
    const int32_t stride = (rc.w + 31) / 32 * 4;
    const std::vector<uint8_t> filled(extent(int64_t{stride} * rc.h), fill);
    const auto size = static_cast<uint32_t>(filled.size());
    resetHeap();
    refuseRequest(refuse);
    std::vector<CallResult> results;
    {
        PreparedPage page;
        const GrayPage& p = rc.page;
        const int32_t prepared =
            route.executor
                ? page.prepare(p.pixels.data(), p.stride, p.height, rc.x, rc.y, rc.w, rc.h,
                               filled.data(), size, stride, *route.executor, selectKernels(), 0)
                : page.prepare(p.pixels.data(), p.stride, p.height, rc.x, rc.y, rc.w, rc.h,
                               filled.data(), size, stride, *route.kernels);
        EXPECT_EQ(prepared, page.status());
        for (const int32_t c : contrasts) {
            CallResult r;
            r.output = filled;
            r.code = page.render(c, r.output.data(), size);
            results.push_back(std::move(r));
        }
    }
    EXPECT_EQ(heapCounters().liveBlocks, 0) << "refusing request " << refuse;
    return results;
}

// Refusing each heap request of prepare and the renders in turn: a request
// of prepare's (the bands' memory, the sweep's, the cell list) leaves every
// render what a call refused the same request leaves; a request of render
// j's block stage gives render j what a call refused its block stage's same
// request gives, and every other render the call's finished bytes.
inline void expectEachRefusalLeavesWhatTheCallLeaves(const RegionCase& rc,
                                                     const std::vector<int32_t>& contrasts,
                                                     uint8_t fill, const PrepareRoute& route) {
    const auto count = static_cast<int64_t>(contrasts.size());
    // Requests of prepare alone and of a whole call.
    ASSERT_TRUE(renderPrepared(rc, {}, fill, route, 0).empty());
    const int64_t prepareRequests = heapCounters().requests;
    resetHeap();
    std::vector<CallResult> finished;
    for (const int32_t c : contrasts) finished.push_back(callFor(rc, c, fill, route));
    const int64_t callRequests = heapCounters().requests / count;
    const int64_t renderRequests = callRequests - prepareRequests;
    ASSERT_GT(renderRequests, 0);
    EXPECT_EQ(renderPrepared(rc, contrasts, fill, route, 0), finished);

    for (int64_t k = 1; k <= prepareRequests + count * renderRequests; ++k) {
        const std::vector<CallResult> got = renderPrepared(rc, contrasts, fill, route, k);
        const int64_t intoRenders = k - prepareRequests;
        for (int64_t j = 0; j < count; ++j) {
            int64_t refused = 0;  // the request of the call that stands for render j
            if (intoRenders <= 0) {
                refused = k;
            } else if ((intoRenders - 1) / renderRequests == j) {
                refused = prepareRequests + (intoRenders - 1) % renderRequests + 1;
            }
            const int32_t c = contrasts[static_cast<std::size_t>(j)];
            if (refused == 0) {
                EXPECT_EQ(got[static_cast<std::size_t>(j)], finished[static_cast<std::size_t>(j)])
                    << "request " << k << ", render of contrast " << c;
                continue;
            }
            resetHeap();
            refuseRequest(refused);
            const CallResult call = callFor(rc, c, fill, route);
            resetHeap();
            EXPECT_EQ(got[static_cast<std::size_t>(j)], call)
                << "request " << k << ", render of contrast " << c << " (the call's request "
                << refused << ")";
        }
    }
}

}  // namespace morvane::testing

#endif
