// One page analysed once (PreparedPage) and rendered at many contrasts, held
// to the export at each: for the golden pages and the end-to-end forms. The
// contrasts are rendered in a scrambled order, one after another into the
// same buffer, so that a render that leaves anything behind for the next
// (in the analysis, the bands' memory or the output) shows; on every kernel
// tier on one thread and spread over 1, 2, 3 and 8 threads.
#ifndef MORVANE_TESTS_END_TO_END_PREPARED_RENDERS_H
#define MORVANE_TESTS_END_TO_END_PREPARED_RENDERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "morvane.h"
#include "pipeline/prepared_page.h"
#include "support/kernel_tiers.h"
#include "support/pages.h"
#include "thread_pool.h"

namespace morvane::testing {

// Every contrast a call takes, -50 ... 50.
inline std::vector<int32_t> everyContrast() {
    std::vector<int32_t> all;
    for (int32_t c = -50; c <= 50; ++c) all.push_back(c);
    return all;
}

// A spread for page-sized cases: both ends, both sides of 0, and values
// between whose shifts truncate differently.
inline std::vector<int32_t> contrastSpread() { return {-50, -33, -19, -1, 0, 1, 7, 26, 50}; }

// The region of a page and the output stride of its buffers.
struct PreparedCase {
    const GrayPage* page;
    int32_t x, y, w, h, outputStride;
};

// How a route prepares: with one tier's kernels on the caller's thread, or
// with the processor's spread over a pool (down to the smallest page).
struct Route {
    std::string name;
    const KernelTable* kernels;
    frontend::ThreadPool* pool;
};

inline std::vector<Route> preparedRoutes() {
    static frontend::ThreadPool pools[] = {frontend::ThreadPool(1), frontend::ThreadPool(2),
                                           frontend::ThreadPool(3), frontend::ThreadPool(8)};
    std::vector<Route> routes;
    for (KernelTier tier : kEveryTier) {
        if (const KernelTable* table = kernelsFor(tier))
            routes.push_back({tierName(tier), table, nullptr});
    }
    for (frontend::ThreadPool& pool : pools) {
        routes.push_back({std::to_string(pool.threads()) + "_threads", &selectKernels(), &pool});
    }
    return routes;
}

// The export's result and bytes at each of contrasts, then each route's
// renders from one analysis in an order of its own, each the export's. The
// number of shaded cells the analysis found.
inline int32_t expectRendersEqualExport(const PreparedCase& pc,
                                        const std::vector<int32_t>& contrasts) {
    const GrayPage& page = *pc.page;
    const std::size_t size = extent(int64_t{pc.outputStride} * pc.h);
    const auto outputSize = static_cast<uint32_t>(size);
    struct Expected {
        int32_t code;
        std::vector<uint8_t> bytes;
    };
    std::vector<Expected> expected(101);
    for (const int32_t c : contrasts) {
        Expected& e = expected[extent(c + 50)];
        e.bytes.assign(size, 0x00);
        e.code = Table_Bina_Ex(page.pixels.data(), page.stride, page.height, pc.x, pc.y, pc.w, pc.h,
                               e.bytes.data(), outputSize, pc.outputStride, c);
    }
    struct Cells : PipelineObserver {
        int32_t count = -1;
        void onCells(const CellRecord*, int32_t cellCount) override { count = cellCount; }
    } cells;
    uint32_t seed = 1;
    for (const Route& route : preparedRoutes()) {
        SCOPED_TRACE(route.name);
        PreparedPage prepared;
        const std::vector<uint8_t> untouched(size, 0xA5);
        const int32_t code =
            route.pool ? prepared.prepare(page.pixels.data(), page.stride, page.height, pc.x, pc.y,
                                          pc.w, pc.h, untouched.data(), outputSize, pc.outputStride,
                                          *route.pool, *route.kernels, 0, &cells)
                       : prepared.prepare(page.pixels.data(), page.stride, page.height, pc.x, pc.y,
                                          pc.w, pc.h, untouched.data(), outputSize, pc.outputStride,
                                          *route.kernels, &cells);
        EXPECT_EQ(code, RESULT_OK);
        if (code != RESULT_OK) break;
        // Scrambled, with the first contrast rendered again last.
        std::vector<int32_t> order = contrasts;
        std::shuffle(order.begin(), order.end(), std::mt19937(seed++));
        order.push_back(order.front());
        std::vector<uint8_t> out = untouched;
        for (const int32_t c : order) {
            const Expected& e = expected[extent(c + 50)];
            EXPECT_EQ(prepared.render(c, out.data(), outputSize), e.code) << "contrast " << c;
            EXPECT_TRUE(out == e.bytes) << "contrast " << c << " differs from the export's";
        }
    }
    return cells.count;
}

}  // namespace morvane::testing

#endif
