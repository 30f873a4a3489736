/*
 * Picks a contrast by rendering the page at trial contrasts and scoring the renderings against the
 * gray image. ContrastStatistics builds bit masks from the gray region once; its count() compares
 * one rendering with them, and trialScore turns the counts into a signed score, positive when the
 * rendering is too light. searchContrast looks for the contrast where that score changes sign,
 * asking for renderings through a callback. chooseContrast joins these parts, adjusts the choice
 * for sharp edges and leaves the rendering of the chosen contrast in the output buffer. Rows are
 * numbered from the top here, while both images are stored bottom row first.
 */
#include "contrast_choice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "common/kernel_table.h"
#include "contrast_choice_kernels.h"
#include "morvane.h"
#include "pipeline/prepared_page.h"

namespace morvane::frontend {
namespace {

using contrast_bits::fromLeft;
using contrast_bits::fromRight;
using contrast_bits::kReach;
using contrast_bits::kWindow;

// Rows per band below which handing a band to another thread costs more
// than it saves.
constexpr int32_t kFewestBandRows = 64;

// Callers widen to int64_t before multiplying, so a product of two 32-bit sizes does not overflow
// ahead of this cast.
constexpr std::size_t sz(int64_t v) { return static_cast<std::size_t>(v); }

// Row r counts down from the region's top, but the page is stored bottom row first: with
// imageHeight 100, region.y 10 and r 0, the row read is stored row 89.
const uint8_t* grayRow(const GrayRegion& region, int32_t r) {
    return region.image +
           static_cast<std::ptrdiff_t>(region.imageHeight - 1 - (region.y + r)) *
               region.imageStride +
           region.x;
}

// Takes the region's height, not the page's, because the output holds just the region; its row 0
// is the last one stored.
const uint8_t* outputRowAt(const uint8_t* output, int32_t outputStride, int32_t height, int32_t r) {
    return output + static_cast<std::ptrdiff_t>(height - 1 - r) * outputStride;
}

// Rounds up, so 70 columns take 2 words. Column 0 is the most significant bit of word 0.
int32_t wordsFor(int32_t width) { return (width + 63) / 64; }

// The region's columns of word k: the bits past the last column are clear.
uint64_t columnsOf(int32_t width, int32_t k) {
    // For width 70 and k 1, left is 6 and the top 6 bits are set. k must be below wordsFor(width):
    // then left is at least 1 and the shift stays at 63 or less, as a shift by 64 would be
    // undefined.
    const int32_t left = width - 64 * k;
    return left >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - left);
}

// Black pixels of one output row as words: the row's bytes read most
// significant first, inverted, and cut to the region's columns.
void loadBlack(const uint8_t* row, int32_t width, uint64_t* out) {
    const int32_t words = wordsFor(width);
    const int32_t rowBytes = (width + 7) / 8;
    for (int32_t k = 0; k < words; ++k) {
        const uint8_t* p = row + 8 * k;
        // The last word may have fewer than 8 bytes behind it: width 70 has 9 bytes a row, so word
        // 1 gets n = 1.
        const int32_t n = std::min(8, rowBytes - 8 * k);
        uint64_t v = 0;
        if (n == 8) {
            // Written as one expression, compilers read it as one load.
            v = uint64_t{p[0]} << 56 | uint64_t{p[1]} << 48 | uint64_t{p[2]} << 40 |
                uint64_t{p[3]} << 32 | uint64_t{p[4]} << 24 | uint64_t{p[5]} << 16 |
                uint64_t{p[6]} << 8 | uint64_t{p[7]};
        } else {
            // Bytes past the row are not read; 0xFF stands in for them and becomes 0, not black,
            // after the inversion below.
            for (int32_t i = 0; i < 8; ++i) v = v << 8 | (i < n ? p[i] : uint8_t{0xFF});
        }
        out[k] = ~v & columnsOf(width, k);
    }
}

// Splits rows into bands for an executor (one band without one) and runs
// work(first, end, band) on each.
template <typename Work>
void overBands(int32_t rows, Executor* executor, int32_t bands, Work&& work) {
    if (bands <= 1 || executor == nullptr) {
        work(0, rows, 0);
        return;
    }
    // Band k ends where band k + 1 starts, so the bands cover the rows without gaps or overlap,
    // and work may write its own rows without locking.
    auto band = [&](int32_t k) {
        work(bandStart(rows, bands, k), bandStart(rows, bands, k + 1), k);
    };
    runEach(*executor, bands, band);
}

// With 200 rows and 4 threads this gives 3 bands; below 128 rows the division yields at most 1 and
// the work stays on the calling thread.
int32_t bandsFor(int32_t rows, Executor* executor) {
    if (executor == nullptr) return 1;
    return std::max(1, std::min(executor->threads(), rows / kFewestBandRows));
}

}  // namespace

// The score is the share of strong white edge pixels that are dark in the gray image minus the
// share of strong black edge pixels that are light. With 30 of 100 and 10 of 100 it is 0.2, so a
// darker contrast is wanted. Too few black edges count as infinitely too light, and too much black
// away from the ink as infinitely too dark; the first test wins when both hold. A share without
// strong edges is 0, which avoids dividing by zero.
double trialScore(const TrialCounts& c) {
    if (c.blackEdge < kFewestBlackEdges) return std::numeric_limits<double>::infinity();
    // More than 2 % of the black outside Od: for whole numbers, outside >
    // black / 50 holds exactly when outside > floor(black / 50).
    if (c.blackOutsideInk > c.black / 50) return -std::numeric_limits<double>::infinity();
    const double errB = c.blackEdgeStrong > 0 ? static_cast<double>(c.blackEdgeLight) /
                                                    static_cast<double>(c.blackEdgeStrong)
                                              : 0.0;
    const double errW = c.whiteEdgeStrong > 0 ? static_cast<double>(c.whiteEdgeDark) /
                                                    static_cast<double>(c.whiteEdgeStrong)
                                              : 0.0;
    return errW - errB;
}

ContrastStatistics::ContrastStatistics(const GrayRegion& region, int32_t otsuThreshold,
                                       Executor* executor, int32_t strongRange)
    : ContrastStatistics(region, otsuThreshold, bestContrastKernels(), executor, strongRange) {}

// Builds the masks in two passes over the rows: the first derives strong, light and ink bits from
// the gray values and their local range, the second widens the ink by one pixel. A pointer to the
// kernels is kept for count(), so the table must outlive this object.
ContrastStatistics::ContrastStatistics(const GrayRegion& region, int32_t otsuThreshold,
                                       const ContrastKernels& kernels, Executor* executor,
                                       int32_t strongRange)
    : width_(region.width),
      height_(region.height),
      words_(wordsFor(region.width)),
      kernels_(&kernels) {
    const int32_t w = width_;
    const int32_t h = height_;
    const std::size_t plane = sz(int64_t{words_} * h);
    strong_.assign(plane, 0);
    light_.assign(plane, 0);
    dilatedInk_.assign(plane, 0);
    std::vector<uint64_t> ink(plane, 0);

    const int32_t bands = bandsFor(h, executor);
    // Per band: 7 rows each of horizontal minima and maxima, and the
    // horizontal pass's scratch.
    const std::size_t perBand = sz(2 * kWindow * int64_t{w}) + sz(2 * int64_t{w});
    // One block for the bands together, with a separate part for each, so that threads do not
    // share working rows.
    std::vector<uint8_t> scratch(perBand * sz(bands), 0);

    overBands(h, executor, bands, [&](int32_t first, int32_t end, int32_t band) {
        uint8_t* base = scratch.data() + perBand * sz(band);
        uint8_t* ringLo = base;
        uint8_t* ringHi = ringLo + sz(kWindow * int64_t{w});
        uint8_t* rowScratch = ringHi + sz(kWindow * int64_t{w});
        // Rows share slots modulo kWindow, so the window's consecutive rows sit in different
        // slots. Row 9 overwrites row 2 in slot 2, when the window has already moved on to start
        // at row 3.
        auto slot = [&](uint8_t* ring, int32_t r) { return ring + sz(int64_t{r % kWindow} * w); };
        auto filterRow = [&](int32_t r) {
            kernels.horizontalRange(grayRow(region, r), w, rowScratch, slot(ringLo, r),
                                    slot(ringHi, r));
        };
        // Fills the ring up to, but not including, row first + kReach, which the loop below adds.
        // Rows of the neighbouring bands are filtered again here, so a band does not depend on
        // another band's progress.
        for (int32_t r = std::max(0, first - kReach); r < std::min(h, first + kReach); ++r)
            filterRow(r);
        for (int32_t r = first; r < end; ++r) {
            if (r + kReach < h) filterRow(r + kReach);
            // Near the region's top and bottom the window is cut short, and maskRow is told how
            // many rows it really gets: row 0 has kReach + 1 of them when the region is tall
            // enough.
            const int32_t top = std::max(0, r - kReach);
            const int32_t bottom = std::min(h - 1, r + kReach);
            const uint8_t* lows[kWindow];
            const uint8_t* highs[kWindow];
            for (int32_t rr = top; rr <= bottom; ++rr) {
                lows[rr - top] = slot(ringLo, rr);
                highs[rr - top] = slot(ringHi, rr);
            }
            const std::size_t at = sz(int64_t{r} * words_);
            kernels.maskRow(grayRow(region, r), lows, highs, bottom - top + 1, w, strongRange,
                            otsuThreshold, strong_.data() + at, light_.data() + at,
                            ink.data() + at);
        }
    });

    // This has to be a pass of its own: a row at a band's edge reads ink rows that the
    // neighbouring band wrote, so the ink must be finished first.
    overBands(h, executor, bands, [&](int32_t first, int32_t end, int32_t) {
        for (int32_t r = first; r < end; ++r) {
            const uint64_t* row = ink.data() + sz(int64_t{r} * words_);
            const uint64_t* above = r > 0 ? row - words_ : nullptr;
            const uint64_t* below = r + 1 < h ? row + words_ : nullptr;
            uint64_t* out = dilatedInk_.data() + sz(int64_t{r} * words_);
            for (int32_t k = 0; k < words_; ++k) {
                // A pixel is set if it or its left, right, upper or lower neighbour is ink;
                // diagonal neighbours do not count. Rows outside the region add nothing.
                out[k] = row[k] | fromLeft(row, k) | fromRight(row, k, words_) |
                         (above ? above[k] : 0) | (below ? below[k] : 0);
            }
        }
    });
}

// Counts one rendering against the stored masks, which it leaves unchanged, so one object serves
// all the trials. The output must cover the same region, since its rows are matched with the masks
// by number.
TrialCounts ContrastStatistics::count(const uint8_t* output, int32_t outputStride,
                                      Executor* executor) const {
    const int32_t w = width_;
    const int32_t h = height_;
    const int32_t words = words_;
    const int32_t bands = bandsFor(h, executor);
    std::vector<TrialCounts> sums(sz(bands));
    // Per band: black and white words of the rows above, at and below, each
    // with a clear word before and after (which the vector forms load).
    const int64_t padded = int64_t{words} + 2;
    std::vector<uint64_t> scratch(sz(int64_t{6} * padded * bands), 0);

    overBands(h, executor, bands, [&](int32_t first, int32_t end, int32_t band) {
        uint64_t* rows[3];
        uint64_t* whites[3];
        for (int32_t i = 0; i < 3; ++i) {
            // A band owns six padded rows, the first three for black and the others for white; the
            // + 1 steps over the leading clear word. With 20 words a row, padded is 22 and band 1
            // has rows[0] at 133 and whites[0] at 199.
            rows[i] = scratch.data() + sz(int64_t{6 * band + i} * padded + 1);
            whites[i] = scratch.data() + sz(int64_t{6 * band + 3 + i} * padded + 1);
        }
        auto load = [&](int32_t r, int32_t i) {
            loadBlack(outputRowAt(output, outputStride, h, r), w, rows[i]);
            // White is the inverse of black only inside the region; without the cut, the unused
            // bits of the last word would count as white neighbours.
            for (int32_t k = 0; k < words; ++k) whites[i][k] = ~rows[i][k] & columnsOf(w, k);
        };
        // rows[0] above, rows[1] the row, rows[2] below; outside the region
        // a row has neither black nor white pixels.
        auto clear = [&](int32_t i) {
            std::fill(rows[i], rows[i] + words, 0);
            std::fill(whites[i], whites[i] + words, 0);
        };
        // The row above a band's first row belongs to another band but still decides which pixels
        // are edges, so it is read from the output.
        if (first > 0)
            load(first - 1, 0);
        else
            clear(0);
        load(first, 1);
        TrialCounts t;
        for (int32_t r = first; r < end; ++r) {
            if (r + 1 < h)
                load(r + 1, 2);
            else
                clear(2);
            const std::size_t at = sz(int64_t{r} * words);
            kernels_->countRow(rows, whites, strong_.data() + at, light_.data() + at,
                               dilatedInk_.data() + at, words, &t);
            // Only the pointers move: the current row becomes the one above, the next becomes the
            // current, and the oldest buffer is refilled in the next round. A row is thus unpacked
            // once per band.
            std::rotate(rows, rows + 1, rows + 3);
            std::rotate(whites, whites + 1, whites + 3);
        }
        // The band counts in a local and stores it once, in a slot of its own, so the threads do
        // not write to the same counter.
        sums[sz(band)] = t;
    });

    TrialCounts total;
    // The counts are whole numbers, so the totals do not depend on how the rows were split into
    // bands.
    for (const TrialCounts& t : sums) {
        total.black += t.black;
        total.blackOutsideInk += t.blackOutsideInk;
        total.blackEdge += t.blackEdge;
        total.blackEdgeStrong += t.blackEdgeStrong;
        total.blackEdgeLight += t.blackEdgeLight;
        total.whiteEdgeStrong += t.whiteEdgeStrong;
        total.whiteEdgeDark += t.whiteEdgeDark;
    }
    return total;
}

// Works out the counts pixel by pixel from their definitions, without masks or bands. A pixel is
// strong when the gray range in the window around it reaches strongRange, and an edge pixel when
// one of its four neighbours has the other colour.
TrialCounts countTrialPlain(const GrayRegion& region, int32_t otsuThreshold, const uint8_t* output,
                            int32_t outputStride, int32_t strongRange) {
    const int32_t w = region.width;
    const int32_t h = region.height;
    auto gray = [&](int32_t x, int32_t r) -> int32_t { return grayRow(region, r)[x]; };
    auto inside = [&](int32_t x, int32_t r) { return x >= 0 && x < w && r >= 0 && r < h; };
    auto isBlack = [&](int32_t x, int32_t r) {
        const uint8_t byte = outputRowAt(output, outputStride, h, r)[x / 8];
        // The leftmost pixel is the byte's highest bit, and a clear bit is black.
        return (byte & (0x80 >> (x % 8))) == 0;
    };
    auto isInk = [&](int32_t x, int32_t r) { return gray(x, r) <= otsuThreshold; };
    const int32_t dx[4] = {-1, 1, 0, 0};
    const int32_t dy[4] = {0, 0, -1, 1};

    TrialCounts t;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t lmin = 255;
            int32_t lmax = 0;
            for (int32_t v = r - kReach; v <= r + kReach; ++v) {
                for (int32_t u = x - kReach; u <= x + kReach; ++u) {
                    // The window is clipped to the region, even where the page has pixels beyond
                    // it.
                    if (!inside(u, v)) continue;
                    lmin = std::min(lmin, gray(u, v));
                    lmax = std::max(lmax, gray(u, v));
                }
            }
            // Twice the midpoint, compared with twice the gray value to stay in whole numbers.
            // With lmin 40 and lmax 200 it is 240: gray 121 is light, while gray 120 lies on the
            // midpoint and counts as dark.
            const int32_t mid2 = lmin + lmax;
            const bool strong = lmax - lmin >= strongRange;
            const bool black = isBlack(x, r);
            bool dilated = isInk(x, r);
            bool whiteBeside = false;
            bool blackBeside = false;
            for (int32_t n = 0; n < 4; ++n) {
                const int32_t u = x + dx[n];
                const int32_t v = r + dy[n];
                if (!inside(u, v)) continue;
                dilated = dilated || isInk(u, v);
                if (isBlack(u, v))
                    blackBeside = true;
                else
                    whiteBeside = true;
            }
            if (black) {
                ++t.black;
                if (!dilated) ++t.blackOutsideInk;
                if (whiteBeside) {
                    ++t.blackEdge;
                    if (strong) ++t.blackEdgeStrong;
                    if (strong && 2 * gray(x, r) > mid2) ++t.blackEdgeLight;
                }
            } else if (blackBeside && strong) {
                ++t.whiteEdgeStrong;
                if (2 * gray(x, r) <= mid2) ++t.whiteEdgeDark;
            }
        }
    }
    return t;
}

namespace {

// Finds the sign change with few renderings: the first score predicts the second trial, then each
// round estimates the crossing from the trials so far and stops when one lies near enough. If a
// rendering fails, the search is returned without being marked complete.
ContrastSearch searchPredicted(const ContrastScore& score) {
    ContrastSearch search;
    auto finish = [&](int32_t c) {
        search.complete = true;
        search.contrast = std::clamp(c, kLightestContrast, kDarkestContrast);
        return search;
    };
    auto f = [&](std::size_t i) { return search.trials[i].score; };
    auto ask = [&](int32_t c) {
        const std::optional<double> v = score(c);
        if (v) search.trials.push_back({c, *v});
        return v.has_value();
    };
    if (!ask(kLightestContrast)) return search;
    const double first = f(0);
    // Already balanced or too dark at the lightest contrast, so there is nothing lighter to try.
    if (first <= 0) return finish(kLightestContrast);
    // An infinite first score says nothing about the distance to the crossing, so the middle of
    // the range is tried instead.
    int32_t x = (kLightestContrast + kDarkestContrast) / 2;
    if (!std::isinf(first))
        x = static_cast<int32_t>(
                std::floor(std::min(kLightestContrast + first / kPredictedSlope, 1e6))) +
            kChoiceOffset;
    // The lightest contrast has been tried, so the second trial starts one above it.
    x = std::clamp(x, kLightestContrast + 1, kDarkestContrast);
    for (;;) {
        if (!ask(x)) return search;
        // lo: the darkest trial with f > 0 (there is one: -50); hi: the
        // lightest with f <= 0, if any.
        std::size_t lo = 0;
        std::optional<std::size_t> hi;
        for (std::size_t i = 0; i < search.trials.size(); ++i) {
            const int32_t c = search.trials[i].contrast;
            if (f(i) > 0) {
                if (c > search.trials[lo].contrast) lo = i;
            } else if (!hi || c < search.trials[*hi].contrast) {
                hi = i;
            }
        }
        const double cLo = search.trials[lo].contrast;
        double r = 0;
        if (!hi) {
            // Still too light at the darkest contrast: the range has no crossing, and its end is
            // the best there is.
            if (search.trials[lo].contrast == kDarkestContrast) return finish(kDarkestContrast);
            // Beyond the darkest positive trial: the line through the two
            // darkest positive finite ones, when f falls between them.
            std::optional<std::size_t> c2, c1;
            for (std::size_t i = 0; i < search.trials.size(); ++i) {
                if (!(f(i) > 0) || std::isinf(f(i))) continue;
                const int32_t c = search.trials[i].contrast;
                if (!c2 || c > search.trials[*c2].contrast) {
                    c1 = c2;
                    c2 = i;
                } else if (!c1 || c > search.trials[*c1].contrast) {
                    c1 = i;
                }
            }
            // Scores 0.6 at -50 and 0.2 at -10 give -10 + 0.2 * 40 / 0.4 = 10. If the score does
            // not fall between the two, the line has no crossing ahead, and halfway to the darkest
            // contrast is used.
            if (c1 && f(*c1) > f(*c2)) {
                const double x1 = search.trials[*c1].contrast;
                const double x2 = search.trials[*c2].contrast;
                r = x2 + f(*c2) * (x2 - x1) / (f(*c1) - f(*c2));
            } else {
                r = (cLo + kDarkestContrast) / 2;
            }
            // Keeps the estimate beyond the darkest positive trial; a line drawn without an
            // infinite score there could otherwise end short of it.
            r = std::max(r, cLo + 0.5);
        } else {
            const double cHi = search.trials[*hi].contrast;
            // No whole contrast lies between the two, so the smaller score in size wins, and a
            // finite one beats an infinite one. This also covers scores that do not fall steadily,
            // where cHi can lie below cLo. Otherwise the line between them is used: 0.3 at 0 and
            // -0.1 at 20 cross at 15.
            if (cHi - cLo <= 1)
                r = std::fabs(f(*hi)) < std::fabs(f(lo)) ? cHi : cLo;
            else if (!std::isinf(f(lo)) && !std::isinf(f(*hi)))
                r = cLo + f(lo) * (cHi - cLo) / (f(lo) - f(*hi));
            else
                r = (cLo + cHi) / 2;
        }
        // Clamped first so that any score converts.
        const double crossing = std::floor(std::clamp(r, -1e6, 1e6));
        const int32_t aim = std::clamp(static_cast<int32_t>(crossing) + kChoiceOffset,
                                       kLightestContrast, kDarkestContrast);
        // The trial nearest the aim: the last one on a tie (its rendering
        // is the one in hand), then the lighter.
        std::size_t nearest = search.trials.size() - 1;
        for (std::size_t i = 0; i < search.trials.size(); ++i) {
            const int32_t d = std::abs(search.trials[i].contrast - aim);
            const int32_t dn = std::abs(search.trials[nearest].contrast - aim);
            if (d < dn || (d == dn && nearest != search.trials.size() - 1 &&
                           search.trials[i].contrast < search.trials[nearest].contrast))
                nearest = i;
        }
        // Settling for a trial close to the aim saves a rendering. It also means that a contrast
        // already tried is not asked for again, as its distance would be 0.
        if (std::abs(search.trials[nearest].contrast - aim) <= kNearTrial)
            return finish(search.trials[nearest].contrast);
        // A round adds one trial, so this limit ends the loop. The aim returned here has not been
        // rendered or scored.
        if (static_cast<int32_t>(search.trials.size()) >= kMostTrials) return finish(aim);
        x = aim;
    }
}

}  // namespace

// The other rules keep a bracket with a positive score at lo and a score of zero or less at hi,
// and narrow it by halving or by the line through its ends. Both ends are tried first, and a
// crossing outside the range settles on the nearer end.
ContrastSearch searchContrast(const ContrastScore& score, SearchRule rule) {
    if (rule == SearchRule::predicted) return searchPredicted(score);
    ContrastSearch search;
    auto ask = [&](int32_t c, double* f) {
        const std::optional<double> v = score(c);
        if (!v) return false;
        *f = *v;
        search.trials.push_back({c, *v});
        return true;
    };
    auto finish = [&](int32_t c) {
        search.complete = true;
        search.contrast = std::clamp(c, kLightestContrast, kDarkestContrast);
        return search;
    };
    int32_t lo = kLightestContrast;
    int32_t hi = kDarkestContrast;
    double fLo = 0;
    double fHi = 0;
    if (!ask(lo, &fLo)) return search;
    if (fLo <= 0) return finish(lo);
    if (!ask(hi, &fHi)) return search;
    if (fHi >= 0) return finish(hi);
    const bool bisect = rule == SearchRule::bisection;
    const int32_t tolerance = bisect ? 1 : kSecantTolerance;
    // The values the cuts use: the ends' scores, one halved each time its
    // end is kept twice in a row (Illinois), so that a curved f cannot pin
    // an end while the other creeps up on the crossing.
    double gLo = fLo;
    double gHi = fHi;
    int32_t kept = 0;  // +1: hi was kept by the last cut, -1: lo was
    // Widths of the bracket one and two cuts back (-1: none yet), and
    // whether the next cut is a bisection.
    int32_t oneBack = hi - lo;
    int32_t twoBack = -1;
    bool halve = false;
    while (hi - lo > tolerance) {
        int32_t m = lo + (hi - lo) / 2;  // floor((lo + hi) / 2): hi > lo
        if (!bisect && !halve && !std::isinf(gLo) && !std::isinf(gHi)) {
            // gLo > 0 >= gHi: the line through the ends crosses 0 in [lo, hi].
            const double x = lo + gLo * (hi - lo) / (gLo - gHi);
            // Staying strictly inside the bracket makes each cut shrink it and avoids scoring an
            // end twice. With lo 0, hi 40 and values 0.3 and -0.1, the line crosses at 30.
            m = std::clamp(static_cast<int32_t>(std::floor(x)), lo + 1, hi - 1);
        }
        double fm = 0;
        if (!ask(m, &fm)) return search;
        if (fm > 0) {
            lo = m;
            fLo = gLo = fm;
            // Say lo moves to 30 with score 0.1 while hi stays at 40 with -0.1; the next cut is
            // 35. If that is positive too, gHi becomes -0.05 and pulls the following cut towards
            // hi.
            if (kept == 1) gHi /= 2;
            kept = 1;
        } else {
            hi = m;
            fHi = gHi = fm;
            if (kept == -1) gLo /= 2;
            kept = -1;
        }
        // Two cuts that left more than half of the bracket are followed by a
        // bisection, so that an f the line misses (a cliff) takes about as
        // many trials as bisection, not one per contrast.
        const int32_t now = hi - lo;
        // Widths of 100, 80 and 60 give 2 * 60 > 100, so the next cut is a bisection. The cut
        // after a bisection goes back to the line.
        halve = !bisect && !halve && twoBack >= 0 && 2 * now > twoBack;
        twoBack = oneBack;
        oneBack = now;
    }
    // The end with the smaller score in size wins, lo on a tie; an infinite score loses to a
    // finite one.
    const int32_t balance = std::fabs(fHi) < std::fabs(fLo) ? hi : lo;
    return finish(std::min(balance + kChoiceOffset, kDarkestContrast));
}

namespace {

// The index of the trial nearest contrast c, the later on a tie.
std::size_t nearestTrial(const std::vector<ContrastTrial>& trials, int32_t c) {
    // The list must not be empty; a completed search has at least one trial.
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < trials.size(); ++i)
        if (std::abs(trials[i].contrast - c) <= std::abs(trials[nearest].contrast - c)) nearest = i;
    return nearest;
}

}  // namespace

// Goes darker by kSharpDarkening when few of the strong white edge pixels are dark, up to the
// darkest contrast. A choice at the lightest contrast is left alone. The counts should come from a
// trial at or near the choice.
int32_t darkenSharpEdges(int32_t choice, const TrialCounts& counts) {
    if (choice <= kLightestContrast) return choice;
    const double errW = counts.whiteEdgeStrong > 0 ? static_cast<double>(counts.whiteEdgeDark) /
                                                         static_cast<double>(counts.whiteEdgeStrong)
                                                   : 0.0;
    if (!(errW < kSharpEdgeShare)) return choice;
    return std::min(choice + kSharpDarkening, kDarkestContrast);
}

// Runs the search with real renderings into the caller's buffer, which is overwritten by each
// trial. On success the buffer ends up with the rendering of the contrast returned.
ContrastChoice chooseContrast(const GrayRegion& region, int32_t otsuThreshold,
                              const RenderContrast& render, uint8_t* output, int32_t outputStride,
                              Executor* executor) {
    ContrastChoice choice;
    try {
        const ContrastStatistics statistics(region, otsuThreshold, executor);
        // The contrast last asked for, whose rendering the output holds if it succeeded. The
        // starting value lies outside the range, so it cannot match a real choice.
        int32_t rendered = kLightestContrast - 1;  // none yet
        int32_t failed = RESULT_OK;
        std::vector<TrialCounts> counts;
        const ContrastSearch search = searchContrast([&](int32_t c) -> std::optional<double> {
            rendered = c;
            const int32_t result = render(c, output);
            if (result != RESULT_OK) {
                failed = result;
                return std::nullopt;
            }
            // Grows in step with the search's trials, since a failed rendering adds to neither; an
            // index into one is therefore valid for the other.
            counts.push_back(statistics.count(output, outputStride, executor));
            return trialScore(counts.back());
        });
        choice.trials = search.trials;
        // A render failed: its result code and the contrast it was asked for are passed on, along
        // with the trials scored before it.
        if (!search.complete) {
            choice.result = failed;
            choice.contrast = rendered;
            return choice;
        }
        choice.contrast =
            darkenSharpEdges(search.contrast, counts[nearestTrial(search.trials, search.contrast)]);
        // Renders again only when the buffer holds another contrast, as after the sharp-edge shift
        // or when the search settled on an earlier trial.
        choice.result = rendered == choice.contrast ? RESULT_OK : render(choice.contrast, output);
    } catch (const std::bad_alloc&) {
        choice.result = RESULT_NO_MEMORY;
    }
    return choice;
}

// Prepares the page once and then renders it at the contrasts the search asks for. If preparation
// fails, its code is returned with no trials.
ContrastChoice binarizeChosenContrast(const uint8_t* image, int32_t imageStride,
                                      int32_t imageHeight, int32_t regionX, int32_t regionY,
                                      int32_t regionWidth, int32_t regionHeight, uint8_t* output,
                                      uint32_t outputSize, int32_t outputStride,
                                      Executor* executor) {
    const KernelTable& kernels = selectKernels();
    PreparedPage page;
    ContrastChoice choice;
    choice.result =
        executor != nullptr
            ? page.prepare(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                           regionHeight, output, outputSize, outputStride, *executor, kernels)
            : page.prepare(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                           regionHeight, output, outputSize, outputStride, kernels);
    if (choice.result != RESULT_OK) return choice;
    const GrayRegion region = {image,   imageStride, imageHeight, regionX,
                               regionY, regionWidth, regionHeight};
    // The callback refers to the local page, which lasts long enough because the search finishes
    // before this function returns.
    return chooseContrast(
        region, page.otsuThreshold(),
        [&](int32_t c, uint8_t* out) { return page.render(c, out, outputSize); }, output,
        outputStride, executor);
}

}  // namespace morvane::frontend
