#include "common/simd.h"

#if MORVANE_HAVE_SSE2

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <limits>

#include "common/sse2_helpers.h"
#include "histogram/histogram_kernels.h"
#include "table/profile_kernels.h"

namespace morvane {
namespace {

// The loads and stores go through __m128i (sse2::load, sse2::store), which
// may alias any type, so the scratch array and the profiles can be reached
// as vectors.
using sse2::load;
using sse2::store;
using sse2::sumHalves;

constexpr int32_t kLanes = 16;

// A 16-bit column sum holds 257 rows of 255; the partial sums are flushed
// after 256, an even number, so that rows go in pairs between flushes.
constexpr int32_t kRowsPerFlush = 256;

// The 16-bit sum of column c, at byte 2c of partial.
uint8_t* columnSums(uint8_t* partial, int32_t c) {
    return partial + 2 * static_cast<std::ptrdiff_t>(c);
}

// Level counts of single pixels, spread over split tables, which take every
// group alike.
struct SingleLevels : LevelTables<uint32_t> {
    template <bool kNear>
    void countGroup(const uint8_t* p) {
        countRun(p, kLanes);
    }
};

// Level counts of pairs of neighbouring pixels of a row: one table update
// for two pixels, which halves the work of a noisy page, where no run check
// helps. The table is indexed by the pair's two bytes as one 16-bit word;
// which byte is the high one does not matter, as both are counted alike. A
// pixel left without a partner at the end of a run goes to singles, and the
// groups of clean paper go to split tables of single levels (countGroup).
// All are read out into 64-bit counts (flushInto) before an entry could pass
// 2^32 - 1: an entry grows by at most one per pixel.
class PairLevels {
public:
    explicit PairLevels(uint32_t* pairs) : pairs_(pairs) {
        std::memset(pairs_, 0, sizeof(uint32_t) * kPairCounts);
    }

    // A group of 16 pixels on mostly clean paper, where most pixels are
    // the paper's level, goes to split tables of single levels: its pairs
    // would fall on the same pair entry one after the other, each update
    // waiting for the one before.
    template <bool kNear>
    void countGroup(const uint8_t* p) {
        if constexpr (kNear) {
            near_.countRun(p, kLanes);
        } else {
            countRun(p, kLanes);
        }
    }

    void countRun(const uint8_t* p, int64_t n) {
        int64_t i = 0;
        // Two pairs per 32-bit load: the loop is bound by its loads and
        // stores, and the integer units that split the word have time to
        // spare. Words of 64 bits gained nothing more, and taking the pairs
        // out of the vector of the group (pextrw) cost more than loads.
        for (; i + 4 <= n; i += 4) {
            uint32_t two;
            std::memcpy(&two, p + i, 4);
            ++pairs_[two & 0xFFFF];
            ++pairs_[two >> 16];
        }
        for (; i + 2 <= n; i += 2) {
            uint16_t pair;
            std::memcpy(&pair, p + i, 2);
            ++pairs_[pair];
        }
        if (i < n) ++singles_[p[i]];
    }

    // n pixels of one level, n even: n / 2 pairs of that level twice.
    void addRun(int32_t /*table*/, uint8_t level, uint32_t n) {
        pairs_[level * (kGrayLevels + 1)] += n / 2;
    }

    void flushInto(HistogramCount* counts) {
        // All entries together hold at most half the pixels counted since
        // the last flush, fewer than 2^31: no 32-bit sum below can wrap.
        const __m128i zero = _mm_setzero_si128();
        constexpr int32_t kGroups = kGrayLevels / 4;
        __m128i columns[kGroups];
        for (__m128i& v : columns) v = zero;
        for (int32_t high = 0; high < kGrayLevels; ++high) {
            uint32_t* const row = pairs_ + high * kGrayLevels;
            __m128i rowSum = zero;
            for (int32_t g = 0; g < kGroups; ++g) {
                const __m128i v = load(row + 4 * g);
                rowSum = _mm_add_epi32(rowSum, v);
                columns[g] = _mm_add_epi32(columns[g], v);
                store(row + 4 * g, zero);
            }
            counts[high] += sumLanes(rowSum);
        }
        near_.flushInto(counts);
        for (int32_t g = 0; g < kGroups; ++g) {
            uint32_t lanes[4];
            store(lanes, columns[g]);
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t level = 4 * g + k;
                counts[level] += HistogramCount{lanes[k]} + singles_[level];
            }
        }
        std::memset(singles_, 0, sizeof singles_);
    }

private:
    static uint32_t sumLanes(__m128i v) {
        v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
        v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    }

    uint32_t* pairs_;
    uint32_t singles_[kGrayLevels] = {};
    LevelTables<uint32_t> near_;
};

// This sweep is the first look of a call at the page, which may come cold
// from memory. Rows follow each other downwards in memory and a short row
// is only a few cache lines long, too short for the hardware to see a
// stream, so the rows of the next pair are asked for while this one is
// summed.
void prefetchRow(const uint8_t* row, int32_t width) {
    for (int32_t c = 0; c < width; c += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(row + c), _MM_HINT_T0);
    }
}

// Clean and rendered pages are mostly long runs of paper or ink, so a group
// of 16 bytes of one level (32 over a row pair) is counted with one add in
// place of sixteen table updates. sameAsNext has one bit per byte of v but the
// last, set where the byte equals the next: kAllSame when the 16 bytes are
// all one level. The last lane, compared with the zero shifted in, is left
// out.
constexpr int32_t kAllSame = 0x7FFF;
int32_t sameAsNext(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_srli_si128(v, 1))) & kAllSame;
}

// addRowPair and addRow add two rows or one into the 16-bit sums of the whole
// groups and return the row sums over those columns; with kCount they also
// count the groups' levels into levels.
// addRowPair returns how many of the pair's groups were not runs of one
// level in both rows.
template <bool kCount, bool kNear, typename Levels>
int32_t addRowPair(const uint8_t* first, const uint8_t* second, int32_t vectorWidth,
                   uint8_t* partial, int64_t* firstSum, int64_t* secondSum, Levels* levels) {
    const __m128i zero = _mm_setzero_si128();
    int32_t mixed = 0;
    __m128i firstSums = zero;
    __m128i secondSums = zero;
    for (int32_t c = 0; c < vectorWidth; c += kLanes) {
        uint8_t* const sums = columnSums(partial, c);
        const __m128i a = load(first + c);
        const __m128i b = load(second + c);
        firstSums = _mm_add_epi64(firstSums, _mm_sad_epu8(a, zero));
        secondSums = _mm_add_epi64(secondSums, _mm_sad_epu8(b, zero));
        const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        store(sums, _mm_add_epi16(load(sums), low));
        store(sums + kLanes, _mm_add_epi16(load(sums + kLanes), high));
        // The table updates keep the load and store units busy while the
        // sums keep the vector units busy: counted here, the levels cost
        // hardly more than the sums alone.
        if constexpr (kCount) {
            const int32_t firstRun = sameAsNext(a);
            const int32_t secondRun = sameAsNext(b);
            if ((firstRun & secondRun) != kAllSame) {
                // A noisy page comes this way every time, after one test that
                // the processor predicts. A run in one row of the pair alone,
                // at the edge of a stroke, is counted pixel by pixel: testing
                // for it cost noisy pages more than it saved clean ones.
                levels->template countGroup<kNear>(first + c);
                levels->template countGroup<kNear>(second + c);
                ++mixed;
            } else if (first[c] == second[c]) {
                levels->addRun(0, first[c], uint32_t{2 * kLanes});
            } else {
                levels->addRun(0, first[c], uint32_t{kLanes});
                levels->addRun(1, second[c], uint32_t{kLanes});
            }
        }
    }
    *firstSum = sumHalves(firstSums);
    *secondSum = sumHalves(secondSums);
    return mixed;
}

template <bool kCount, typename Levels>
void addRow(const uint8_t* row, int32_t vectorWidth, uint8_t* partial, int64_t* sum,
            Levels* levels) {
    const __m128i zero = _mm_setzero_si128();
    __m128i rowSums = zero;
    for (int32_t c = 0; c < vectorWidth; c += kLanes) {
        uint8_t* const sums = columnSums(partial, c);
        const __m128i a = load(row + c);
        rowSums = _mm_add_epi64(rowSums, _mm_sad_epu8(a, zero));
        store(sums, _mm_add_epi16(load(sums), _mm_unpacklo_epi8(a, zero)));
        store(sums + kLanes, _mm_add_epi16(load(sums + kLanes), _mm_unpackhi_epi8(a, zero)));
        if constexpr (kCount) {
            if (sameAsNext(a) == kAllSame) {
                levels->addRun(0, row[c], uint32_t{kLanes});
            } else {
                levels->countRun(row + c, kLanes);
            }
        }
    }
    *sum = sumHalves(rowSums);
}

// The columns past the last whole group go straight into the profile.
template <bool kCount, typename Levels>
int64_t addTail(const uint8_t* row, int32_t vectorWidth, int32_t width, int64_t* colProfile,
                Levels* levels) {
    if constexpr (kCount) levels->countRun(row + vectorWidth, width - vectorWidth);
    int64_t sum = 0;
    for (int32_t c = vectorWidth; c < width; ++c) {
        sum += row[c];
        colProfile[c] += row[c];
    }
    return sum;
}

// Adds the 16-bit sums into the 64-bit profile and clears them.
void flushPartial(uint8_t* partial, int32_t vectorWidth, int64_t* colProfile) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t c = 0; c < vectorWidth; c += 8) {
        const __m128i sums = load(columnSums(partial, c));
        const __m128i low = _mm_unpacklo_epi16(sums, zero);
        const __m128i high = _mm_unpackhi_epi16(sums, zero);
        const __m128i wide[4] = {_mm_unpacklo_epi32(low, zero), _mm_unpackhi_epi32(low, zero),
                                 _mm_unpacklo_epi32(high, zero), _mm_unpackhi_epi32(high, zero)};
        for (int32_t k = 0; k < 4; ++k) {
            int64_t* target = colProfile + c + 2 * k;
            store(target, _mm_add_epi64(load(target), wide[k]));
        }
        store(columnSums(partial, c), zero);
    }
}

// Levels is SingleLevels or PairLevels, levels the tables to count into
// (null without kCount).
template <bool kCount, typename Levels>
void addProfiles(RegionView region, int64_t* rowProfile, int64_t* colProfile, int64_t* scratch,
                 HistogramCount* levelCounts, Levels* counting) {
    const int32_t width = region.width;
    const int32_t height = region.height;
    const int32_t vectorWidth = width / kLanes * kLanes;
    // Two bytes per column of the whole groups: a quarter of scratch.
    uint8_t* const partial = reinterpret_cast<uint8_t*>(scratch);
    for (int32_t c = 0; c < vectorWidth; c += 8) store(columnSums(partial, c), _mm_setzero_si128());

    // A row pair raises no level entry by more than 2 x width, which fits a
    // 32-bit entry; the tables are flushed before the next pair could pass it.
    constexpr int64_t kEntryMax = std::numeric_limits<uint32_t>::max();
    const int64_t pairPixels = 2 * static_cast<int64_t>(width);
    int64_t pending = 0;
    const auto counted = [&](int64_t pixels) {
        if constexpr (kCount) {
            pending += pixels;
            if (pending > kEntryMax - pairPixels) {
                counting->flushInto(levelCounts);
                pending = 0;
            }
        }
    };

    const int64_t groups = vectorWidth / kLanes;
    bool near = false;
    // Written so that no row number passes height, which may be INT32_MAX.
    for (int32_t top = 0, end = 0; top < height; top = end) {
        end = height - top > kRowsPerFlush ? top + kRowsPerFlush : height;
        int32_t r = top;
        for (; end - r >= 2; r += 2) {
            const uint8_t* first = regionRow(region, r);
            const uint8_t* second = regionRow(region, r + 1);
            if (height - r > 3) {
                prefetchRow(regionRow(region, r + 2), width);
                prefetchRow(regionRow(region, r + 3), width);
            }
            int64_t firstSum;
            int64_t secondSum;
            // Rows of a page change slowly, so the pair before tells whether
            // this one is on clean paper: more than a quarter of its groups
            // were runs of one level in both rows. On a noisy page hardly
            // any are, and its pairs keep the pair table.
            const int32_t mixed =
                near ? addRowPair<kCount, true, Levels>(first, second, vectorWidth, partial,
                                                        &firstSum, &secondSum, counting)
                     : addRowPair<kCount, false, Levels>(first, second, vectorWidth, partial,
                                                         &firstSum, &secondSum, counting);
            near = 4 * int64_t{mixed} < 3 * groups;
            rowProfile[r] +=
                firstSum + addTail<kCount, Levels>(first, vectorWidth, width, colProfile, counting);
            rowProfile[r + 1] += secondSum + addTail<kCount, Levels>(second, vectorWidth, width,
                                                                     colProfile, counting);
            counted(pairPixels);
        }
        if (r < end) {
            const uint8_t* row = regionRow(region, r);
            int64_t sum;
            addRow<kCount, Levels>(row, vectorWidth, partial, &sum, counting);
            rowProfile[r] +=
                sum + addTail<kCount, Levels>(row, vectorWidth, width, colProfile, counting);
            counted(width);
        }
        flushPartial(partial, vectorWidth, colProfile);
    }
    if constexpr (kCount) counting->flushInto(levelCounts);
}

}  // namespace

void addProfilesSse2(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                     int64_t* scratch) {
    addProfiles<false, SingleLevels>(region, rowProfile, colProfile, scratch, nullptr, nullptr);
}

void addProfilesCountingSse2(RegionView region, int64_t* rowProfile, int64_t* colProfile,
                             int64_t* scratch, HistogramCount* levelCounts, uint32_t* pairCounts) {
    if (pairCounts != nullptr) {
        PairLevels pairs(pairCounts);
        addProfiles<true>(region, rowProfile, colProfile, scratch, levelCounts, &pairs);
    } else {
        SingleLevels singles;
        addProfiles<true>(region, rowProfile, colProfile, scratch, levelCounts, &singles);
    }
}

}  // namespace morvane

#endif
