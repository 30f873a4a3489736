// Peak heap of one Table_Bina_Ex call on synthetic form pages, measured with
// the tests' counting heap (tests/support/counting_heap.h) linked in place of
// the system one. Memory is meant to grow with the page width, not with the
// page: the block stage's buffers hold a few block rows, and the only buffers
// that follow the height are rule detection's row profile and row response,
// 8 bytes a row each. So a page twice as tall as A4 may peak higher by at
// most those 16 bytes for each added row, apart from the cell list, whose
// size follows the number of row and column cuts the page has. (Rule
// detection also holds the sweep's table of pair counts, 256 KiB, on regions
// of 2^18 pixels or more, which is what sets the peak on an A4 page.)
//
//   morvane_bench_heap            the table of sizes and the PASS/FAIL line
//   morvane_bench_heap --events   also every request and release of each call
#include <cstdio>
#include <cstring>
#include <vector>

#include "morvane.h"
#include "stage_runner.h"
#include "support/counting_heap.h"
#include "synthetic_page.h"

namespace {

using morvane::bench::GrayImage;

struct Measurement {
    int32_t width;
    int32_t height;
    int32_t result;
    std::size_t peak;
    std::size_t leftLive;
    std::size_t requests;
    std::size_t cellListBytes;
    std::size_t peakWithoutCellList;
    int32_t rowCuts;
    int32_t colCuts;
    std::vector<morvane::testing::HeapEvent> events;
};

Measurement measure(int32_t width, int32_t height) {
    const GrayImage page = morvane::bench::makeFormPage(width, height);
    const morvane::bench::PageTrace trace = morvane::bench::tracePage(page);
    morvane::bench::Bitmap output(page.stride, page.height);

    morvane::testing::resetHeap();
    const int32_t result = Table_Bina_Ex(
        page.pixels.data(), page.stride, page.height, 0, 0, page.stride, page.height,
        output.bytes.data(), static_cast<uint32_t>(output.bytes.size()), output.stride, 0);
    const morvane::testing::HeapCounters counters = morvane::testing::heapCounters();
    Measurement m = {page.stride,
                     page.height,
                     result,
                     counters.peakBytes,
                     counters.liveBytes,
                     0,
                     0,
                     0,
                     trace.rowCutCount,
                     trace.colCutCount,
                     morvane::testing::heapEvents()};

    // The cell list has room for one record per pair of cuts; follow its
    // block through the events to find the peak of everything else.
    const std::size_t cellBytes = static_cast<std::size_t>(trace.rowCutCount) *
                                  static_cast<std::size_t>(trace.colCutCount) *
                                  sizeof(morvane::CellRecord);
    bool cellListLive = false;
    bool cellListSeen = false;
    for (const auto& e : m.events) {
        if (e.take) ++m.requests;
        if (e.take && !cellListSeen && e.bytes == cellBytes && cellBytes != 0) {
            cellListSeen = cellListLive = true;
            m.cellListBytes = cellBytes;
        } else if (!e.take && cellListLive && e.bytes == cellBytes) {
            cellListLive = false;
        }
        const std::size_t others = e.liveAfter - (cellListLive ? cellBytes : 0);
        if (others > m.peakWithoutCellList) m.peakWithoutCellList = others;
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const bool showEvents = argc > 1 && std::strcmp(argv[1], "--events") == 0;
    const int32_t sizes[][2] = {{2480, 3508}, {2480, 7016}, {1240, 3508}, {4960, 3508}};
    std::vector<Measurement> results;
    std::printf("peak heap of one Table_Bina_Ex call (bytes)\n");
    std::printf("%-11s %7s %10s %10s %10s %9s %s\n", "page", "result", "peak", "cell list",
                "others", "requests", "cuts (rows x columns)");
    for (const auto& size : sizes) {
        Measurement m = measure(size[0], size[1]);
        std::printf("%-11s %7d %10zu %10zu %10zu %9zu %d x %d%s\n",
                    morvane::bench::sizeName(m.width, m.height).c_str(), m.result, m.peak,
                    m.cellListBytes, m.peakWithoutCellList, m.requests, m.rowCuts, m.colCuts,
                    m.leftLive != 0 ? "  (blocks left unreleased!)" : "");
        if (showEvents) {
            for (const auto& e : m.events)
                std::printf("    %s %10zu  live %10zu\n", e.take ? "take   " : "release", e.bytes,
                            e.liveAfter);
        }
        results.push_back(std::move(m));
    }
    const Measurement& a4 = results[0];
    const Measurement& tall = results[1];
    // Two row buffers of 8-byte entries for each row the tall page adds.
    const std::size_t rowBytes = 16 * static_cast<std::size_t>(tall.height - a4.height);
    const bool withinRows = tall.peakWithoutCellList >= a4.peakWithoutCellList &&
                            tall.peakWithoutCellList - a4.peakWithoutCellList <= rowBytes;
    std::printf(
        "%s: peak heap without the cell list 2480x3508 = %zu, 2480x7016 = %zu "
        "(target: at most %zu more, 16 bytes for each added row)\n",
        withinRows ? "PASS" : "FAIL", a4.peakWithoutCellList, tall.peakWithoutCellList, rowBytes);
    std::printf("peak heap with the cell list 2480x3508 = %zu, 2480x7016 = %zu\n", a4.peak,
                tall.peak);
    return 0;
}
