#include "table/rules.h"

#include <cstddef>
#include <limits>

#include "morvane.h"
#include "platform/heap.h"
#include "table/profile_kernels.h"

namespace morvane {
namespace {

// The two directions add the same six terms in a different order; the double
// sum is rounded after every step, so the order is part of the result.
enum class Direction { rows, columns };

// Profile entries are whole-row or whole-column gray sums: up to 255 x 2^31,
// so they are kept in 64 bits. Every such value and its fivefold is exact in a
// double.
template <Direction direction>
void computeResponses(const int64_t* profile, int32_t n, int64_t* response) {
    for (int32_t k = 3; k + 3 < n; ++k) {
        const double farBefore = 0.1 * static_cast<double>(profile[k - 3]);
        const double nearBefore = static_cast<double>(5 * profile[k - 1]);
        const double midBefore = static_cast<double>(profile[k - 2]);
        double sum = farBefore;
        if (direction == Direction::rows) {
            sum += nearBefore;
            sum += midBefore;
        } else {
            sum += midBefore;
            sum += nearBefore;
        }
        sum -= static_cast<double>(5 * profile[k + 1]);
        sum -= static_cast<double>(profile[k + 2]);
        sum -= 0.1 * static_cast<double>(profile[k + 3]);
        // Truncation toward zero; |sum| < 2^43, well inside int64_t.
        response[k] = static_cast<int64_t>(sum);
    }
}

// Lists the cuts of one profile into cuts (kRuleHalf entries) and returns
// their number.
template <Direction direction>
int32_t findCuts(const int64_t* profile, int64_t* response, int32_t n, int32_t* cuts) {
    computeResponses<direction>(profile, n, response);

    // The spread of the profile sets how strong an edge must be. Position 2
    // is always looked at, even when the range 2 .. n - 4 is empty.
    int64_t lowest = n > 2 ? profile[2] : 0;
    int64_t highest = lowest;
    for (int32_t i = 3; i <= n - 4; ++i) {
        if (profile[i] < lowest) lowest = profile[i];
        if (profile[i] > highest) highest = profile[i];
    }
    const int64_t peakLimit = static_cast<int64_t>(0.4 * static_cast<double>(highest - lowest));

    int32_t count = 0;
    cuts[count++] = 0;
    for (int32_t i = 4; i <= n - 5; ++i) {
        // Keep the last place for the far edge.
        if (count == kRuleHalf - 1) break;
        const int64_t d = response[i];
        if (d > 0 && d > response[i - 1] && d > response[i + 1] && d > peakLimit) {
            cuts[count++] = i;
        } else if (d < 0 && d < response[i - 1] && d < response[i + 1] && d < -peakLimit) {
            // A trailing edge close behind a leading one closes a thin rule:
            // both become the rule's centre.
            const int32_t last = cuts[count - 1];
            if (last > 0 && i - last < 10) {
                cuts[count - 1] = (last + i) / 2;
            } else {
                cuts[count++] = -i;
            }
        }
    }
    cuts[count++] = n - 1;
    return count;
}

// The 8-byte words of one pair table.
constexpr std::size_t kPairTableWords = kPairCounts * sizeof(uint32_t) / sizeof(int64_t);

// Whether a sweep of rows rows of width pixels counts through a pair table.
bool countsByPairs(int32_t width, int32_t rows) {
    return static_cast<int64_t>(width) * rows >= kPairTablePixels;
}

// The pair tables start after the scratch's first width entries, one after
// another.
uint32_t* pairTable(int64_t* scratch, std::size_t width, std::size_t index) {
    return reinterpret_cast<uint32_t*>(scratch + width + index * kPairTableWords);
}

int32_t bandTop(RegionView region, const SweepBands* bands, int32_t k) {
    return bandStart(region.height, bands->count, k);
}

// The number of pair tables: one for each band, or for the whole region,
// that counts enough pixels to pay for one (countsByPairs).
std::size_t pairTablesFor(RegionView region, const SweepBands* bands) {
    if (bands == nullptr) return countsByPairs(region.width, region.height) ? 1 : 0;
    std::size_t tables = 0;
    for (int32_t k = 0; k < bands->count; ++k) {
        const int32_t rows = bandTop(region, bands, k + 1) - bandTop(region, bands, k);
        if (countsByPairs(region.width, rows)) ++tables;
    }
    return tables;
}

void sweepInBands(RegionView region, int64_t* rowProfile, int64_t* colProfile, int64_t* scratch,
                  HistogramCount* levelCounts, const KernelTable& kernels,
                  const SweepBands& bands) {
    const std::size_t width = static_cast<std::size_t>(region.width);
    const auto bandColumns = [&](int32_t k) {
        return k == 0 ? colProfile : bands.columnProfiles + static_cast<std::size_t>(k - 1) * width;
    };
    const auto bandLevels = [&](int32_t k) {
        return bands.levelCounts + static_cast<std::size_t>(k) * kGrayLevels;
    };
    // Band k's pair table, if it has one, follows those of the bands above.
    const auto bandPairs = [&](int32_t k) -> uint32_t* {
        std::size_t index = 0;
        for (int32_t above = 0; above <= k; ++above) {
            const int32_t rows =
                bandTop(region, &bands, above + 1) - bandTop(region, &bands, above);
            if (!countsByPairs(region.width, rows)) continue;
            if (above == k) return pairTable(scratch, width, index);
            ++index;
        }
        return nullptr;
    };
    auto sweep = [&](int32_t k) {
        const int32_t top = bandTop(region, &bands, k);
        const int32_t bottom = bandTop(region, &bands, k + 1);
        const RegionView band = {regionRow(region, top), region.stride, region.width, bottom - top};
        int64_t* const columns = bandColumns(k);
        HistogramCount* const levels = bandLevels(k);
        if (k != 0) {
            for (std::size_t c = 0; c < width; ++c) columns[c] = 0;
        }
        for (int32_t level = 0; level < kGrayLevels; ++level) levels[level] = 0;
        int64_t* const bandScratch =
            k == 0 ? scratch : bands.scratch + static_cast<std::size_t>(k - 1) * width;
        kernels.addProfilesCounting(band, rowProfile + top, columns, bandScratch, levels,
                                    bandPairs(k));
    };
    runEach(*bands.executor, bands.count, sweep);
    for (int32_t k = 0; k < bands.count; ++k) {
        if (k != 0) {
            const int64_t* const columns = bandColumns(k);
            for (std::size_t c = 0; c < width; ++c) colProfile[c] += columns[c];
        }
        const HistogramCount* const levels = bandLevels(k);
        for (int32_t level = 0; level < kGrayLevels; ++level) levelCounts[level] += levels[level];
    }
}

}  // namespace

int32_t detectRulesCountingLevels(RegionView region, int32_t* rules, int32_t* rowCutCount,
                                  int32_t* colCutCount, HistogramCount* levelCounts,
                                  const KernelTable& kernels, const SweepBands* bands) {
    const int32_t width = region.width;
    const int32_t height = region.height;
    const std::size_t rowEntries = height > 0 ? static_cast<std::size_t>(height) : 0;
    const std::size_t colEntries = width > 0 ? static_cast<std::size_t>(width) : 0;

    // The column response doubles as the sweep's work memory: its scratch
    // (width entries), then the pair table of a counting sweep or of each
    // of its bands. Each table counts at least kPairTablePixels pixels, so
    // all of them take no more bytes than the region; the guard is for the
    // size_t of 32-bit targets all the same.
    std::size_t tables = levelCounts ? pairTablesFor(region, bands) : 0;
    if (tables > (std::numeric_limits<std::size_t>::max() - colEntries) / kPairTableWords) {
        tables = 0;
    }
    const std::size_t colWork = colEntries + tables * kPairTableWords;

    HeapArray<int64_t> rowProfile, rowResponse, colProfile, colResponse;
    if (!rowProfile.allocate(rowEntries) || !rowResponse.allocate(rowEntries) ||
        !colProfile.allocate(colEntries) || !colResponse.allocate(colWork)) {
        return RESULT_NO_MEMORY;
    }
    for (std::size_t i = 0; i < rowEntries; ++i) rowProfile[i] = rowResponse[i] = 0;
    for (std::size_t i = 0; i < colEntries; ++i) colProfile[i] = 0;

    // The column response is not needed before the profiles are complete;
    // until then its storage is the sweep's scratch.
    if (levelCounts && bands) {
        sweepInBands(region, rowProfile.get(), colProfile.get(), colResponse.get(), levelCounts,
                     kernels, *bands);
    } else if (levelCounts) {
        kernels.addProfilesCounting(
            region, rowProfile.get(), colProfile.get(), colResponse.get(), levelCounts,
            tables > 0 ? pairTable(colResponse.get(), colEntries, 0) : nullptr);
    } else {
        kernels.addProfiles(region, rowProfile.get(), colProfile.get(), colResponse.get());
    }
    for (std::size_t i = 0; i < colEntries; ++i) colResponse[i] = 0;

    *rowCutCount = findCuts<Direction::rows>(rowProfile.get(), rowResponse.get(), height, rules);
    *colCutCount =
        findCuts<Direction::columns>(colProfile.get(), colResponse.get(), width, rules + kRuleHalf);
    return RESULT_OK;
}

}  // namespace morvane
