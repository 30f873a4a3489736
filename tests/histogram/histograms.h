// Small builders for the histogram tests: a 256-level histogram from a few
// (level, count) pairs, and mode records written as in the tables of cases.
#ifndef MORVANE_TESTS_HISTOGRAM_HISTOGRAMS_H
#define MORVANE_TESTS_HISTOGRAM_HISTOGRAMS_H

#include <array>
#include <initializer_list>
#include <tuple>
#include <vector>

#include "common/types.h"

namespace morvane::testing {

struct LevelCount {
    int32_t level;
    HistogramCount count;
};

using Histogram = std::array<HistogramCount, kGrayLevels>;

inline Histogram makeHistogram(std::initializer_list<LevelCount> entries) {
    Histogram h{};
    for (const LevelCount& e : entries) h[static_cast<std::size_t>(e.level)] += e.count;
    return h;
}

inline HistogramCount total(const Histogram& h) {
    HistogramCount sum = 0;
    for (HistogramCount c : h) sum += c;
    return sum;
}

// Every count multiplied by `factor`: the decisions are ratios, so a page a
// million times larger must reach the same levels; 32-bit sums would not.
inline Histogram scaled(Histogram h, HistogramCount factor) {
    for (HistogramCount& c : h) c *= factor;
    return h;
}

// (peakLevel, peakCount, lowerBound, upperBound, mass), the order of the record.
inline ModeRecord mode(int32_t peakLevel, HistogramCount peakCount, int32_t lowerBound,
                       int32_t upperBound, HistogramCount mass) {
    return {peakLevel, peakCount, lowerBound, upperBound, mass};
}

// A zero-filled 32-record table holding `modes` at its start.
inline std::array<ModeRecord, kModeTableSize> modeTable(const std::vector<ModeRecord>& modes) {
    std::array<ModeRecord, kModeTableSize> table{};
    for (std::size_t i = 0; i < modes.size(); ++i) table[i] = modes[i];
    return table;
}

// The five fields as a tuple: compared and printed field by field by gtest.
inline std::tuple<int32_t, HistogramCount, int32_t, int32_t, HistogramCount> fields(
    const ModeRecord& m) {
    return {m.peakLevel, m.peakCount, m.lowerBound, m.upperBound, m.mass};
}

inline std::vector<std::tuple<int32_t, HistogramCount, int32_t, int32_t, HistogramCount>> fields(
    const ModeRecord* modes, int32_t count) {
    std::vector<std::tuple<int32_t, HistogramCount, int32_t, int32_t, HistogramCount>> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(fields(modes[i]));
    return out;
}

}  // namespace morvane::testing

#endif
