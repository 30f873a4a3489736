#include "contrast_choice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "common/kernel_table.h"
#include "morvane.h"
#include "pipeline/prepared_page.h"

namespace morvane::frontend {
namespace {

// The window of lmin and lmax reaches this far from its centre (7 x 7).
constexpr int32_t kReach = 3;
constexpr int32_t kWindow = 2 * kReach + 1;
// Rows per band below which handing a band to another thread costs more
// than it saves.
constexpr int32_t kFewestBandRows = 64;

constexpr std::size_t sz(int64_t v) { return static_cast<std::size_t>(v); }

const uint8_t* grayRow(const GrayRegion& region, int32_t r) {
    return region.image +
           static_cast<std::ptrdiff_t>(region.imageHeight - 1 - (region.y + r)) *
               region.imageStride +
           region.x;
}

const uint8_t* outputRowAt(const uint8_t* output, int32_t outputStride, int32_t height, int32_t r) {
    return output + static_cast<std::ptrdiff_t>(height - 1 - r) * outputStride;
}

int32_t wordsFor(int32_t width) { return (width + 63) / 64; }

// The region's columns of word k: the bits past the last column are clear.
uint64_t columnsOf(int32_t width, int32_t k) {
    const int32_t left = width - 64 * k;
    return left >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - left);
}

// The instruction where the build targets it; else the bit-slicing sum
// inline (a library call per word costs more than the sum).
inline int popcount(uint64_t v) {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__POPCNT__) || defined(__aarch64__))
    return __builtin_popcountll(v);
#else
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((v * 0x0101010101010101u) >> 56);
#endif
}

// By value, unlike std::min and std::max, so that loops of them vectorise.
inline uint8_t lesser(uint8_t a, uint8_t b) { return a < b ? a : b; }
inline uint8_t greater(uint8_t a, uint8_t b) { return a > b ? a : b; }

// Eight flag bytes (0 or 1) as one byte, the first flag in the most
// significant bit. The flags, as the bytes of a number (the first the
// lowest), times 0x8040201008040201 put flag i at bit 63 - i and nothing
// else in the top byte, with no carry into it: eight flags in one multiply.
inline uint8_t packEight(const uint8_t* f) {
    // Written as one expression, compilers read it as one load.
    const uint64_t v = uint64_t{f[0]} | uint64_t{f[1]} << 8 | uint64_t{f[2]} << 16 |
                       uint64_t{f[3]} << 24 | uint64_t{f[4]} << 32 | uint64_t{f[5]} << 40 |
                       uint64_t{f[6]} << 48 | uint64_t{f[7]} << 56;
    return static_cast<uint8_t>((v * 0x8040201008040201u) >> 56);
}

// The masks of one row from its gray values g and the horizontal extremes
// of the rows its windows cover (rows lows[0 ... rows - 1], highs alike),
// 64 pixels at a time through local arrays (which nothing aliases, so that
// the loops run on vectors). Every pixel lies within its own window's
// range, so the light half (2 * gray > lo + hi) is gray - lo > hi - gray,
// in bytes. Bits past the row's end are clear.
void maskRow(const uint8_t* g, const uint8_t* const* lows, const uint8_t* const* highs,
             int32_t rows, int32_t n, int32_t strongRange, int32_t otsuThreshold, uint64_t* strong,
             uint64_t* light, uint64_t* ink) {
    const uint8_t least = static_cast<uint8_t>(std::clamp(strongRange, 0, 255));
    const uint8_t t = static_cast<uint8_t>(std::clamp(otsuThreshold, 0, 255));
    const bool anyInk = otsuThreshold >= 0;
    for (int32_t k = 0; 64 * k < n; ++k) {
        const int32_t at = 64 * k;
        const int32_t count = std::min(64, n - at);
        // Past the row's end: a range of 0, not ink once masked below.
        uint8_t cg[64], clo[64], chi[64];
        if (count == 64) {
            std::copy(g + at, g + at + 64, cg);
            std::copy(lows[0] + at, lows[0] + at + 64, clo);
            std::copy(highs[0] + at, highs[0] + at + 64, chi);
            for (int32_t r = 1; r < rows; ++r) {
                const uint8_t* l = lows[r] + at;
                const uint8_t* u = highs[r] + at;
                for (int32_t i = 0; i < 64; ++i) clo[i] = lesser(clo[i], l[i]);
                for (int32_t i = 0; i < 64; ++i) chi[i] = greater(chi[i], u[i]);
            }
        } else {
            std::fill(cg, cg + 64, uint8_t{255});
            std::fill(clo, clo + 64, uint8_t{255});
            std::fill(chi, chi + 64, uint8_t{255});
            std::copy(g + at, g + at + count, cg);
            std::copy(lows[0] + at, lows[0] + at + count, clo);
            std::copy(highs[0] + at, highs[0] + at + count, chi);
            for (int32_t r = 1; r < rows; ++r) {
                for (int32_t i = 0; i < count; ++i) clo[i] = lesser(clo[i], lows[r][at + i]);
                for (int32_t i = 0; i < count; ++i) chi[i] = greater(chi[i], highs[r][at + i]);
            }
        }
        // Most of a page is paper far from ink: no strong range and nothing
        // as dark as T in the whole chunk, so nothing to set.
        uint8_t widest = 0;
        uint8_t darkest = 255;
        for (int32_t i = 0; i < 64; ++i) {
            widest = greater(widest, static_cast<uint8_t>(chi[i] - clo[i]));
            darkest = lesser(darkest, cg[i]);
        }
        if (widest < least && (!anyInk || darkest > t)) {
            strong[k] = light[k] = ink[k] = 0;
            continue;
        }
        uint8_t fs[64], fl[64], fi[64];
        for (int32_t i = 0; i < 64; ++i) {
            const uint8_t range = static_cast<uint8_t>(chi[i] - clo[i]);
            const uint8_t above = static_cast<uint8_t>(cg[i] - clo[i]);
            const uint8_t below = static_cast<uint8_t>(chi[i] - cg[i]);
            fs[i] = range >= least ? 1 : 0;
            fl[i] = static_cast<uint8_t>(fs[i] & (above > below ? 1 : 0));
            fi[i] = cg[i] <= t ? 1 : 0;
        }
        uint64_t ws = 0, wl = 0, wi = 0;
        for (int32_t i = 0; i < 8; ++i) {
            ws = ws << 8 | packEight(fs + 8 * i);
            wl = wl << 8 | packEight(fl + 8 * i);
            wi = wi << 8 | packEight(fi + 8 * i);
        }
        const uint64_t columns = count == 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - count);
        strong[k] = ws & columns;
        light[k] = wl & columns;
        ink[k] = anyInk ? wi & columns : 0;
    }
}

// Black pixels of one output row as words: the row's bytes read most
// significant first, inverted, and cut to the region's columns.
void loadBlack(const uint8_t* row, int32_t width, uint64_t* out) {
    const int32_t words = wordsFor(width);
    const int32_t rowBytes = (width + 7) / 8;
    for (int32_t k = 0; k < words; ++k) {
        const uint8_t* p = row + 8 * k;
        const int32_t n = std::min(8, rowBytes - 8 * k);
        uint64_t v = 0;
        if (n == 8) {
            // Written as one expression, compilers read it as one load.
            v = uint64_t{p[0]} << 56 | uint64_t{p[1]} << 48 | uint64_t{p[2]} << 40 |
                uint64_t{p[3]} << 32 | uint64_t{p[4]} << 24 | uint64_t{p[5]} << 16 |
                uint64_t{p[6]} << 8 | uint64_t{p[7]};
        } else {
            for (int32_t i = 0; i < 8; ++i) v = v << 8 | (i < n ? p[i] : uint8_t{0xFF});
        }
        out[k] = ~v & columnsOf(width, k);
    }
}

// Pixels whose left (right) neighbour in the row is set in m.
inline uint64_t fromLeft(const uint64_t* m, int32_t k) {
    return m[k] >> 1 | (k > 0 ? m[k - 1] << 63 : 0);
}
inline uint64_t fromRight(const uint64_t* m, int32_t k, int32_t words) {
    return m[k] << 1 | (k + 1 < words ? m[k + 1] >> 63 : 0);
}

// Horizontal 7-pixel minimum and maximum of one row, the window clipped to
// the row. Inside, pairwise extremes of 2, then 4 pixels, then two 4s
// overlapping by one cover 7; the three pixels at each end take their
// clipped windows directly. Scratch holds 2 * width bytes.
void horizontalRange(const uint8_t* row, int32_t width, uint8_t* scratch, uint8_t* lo,
                     uint8_t* hi) {
    auto direct = [&](int32_t x) {
        uint8_t l = 255, u = 0;
        for (int32_t i = std::max(0, x - kReach); i <= std::min(width - 1, x + kReach); ++i) {
            l = lesser(l, row[i]);
            u = greater(u, row[i]);
        }
        lo[x] = l;
        hi[x] = u;
    };
    if (width < kWindow) {
        for (int32_t x = 0; x < width; ++x) direct(x);
        return;
    }
    uint8_t* a = scratch;  // a[i]: extremes of row[i ... i + 1], then of row[i ... i + 3]
    uint8_t* b = scratch + width;
    for (int32_t i = 0; i + 1 < width; ++i) {
        const uint8_t p = row[i];
        const uint8_t q = row[i + 1];
        a[i] = lesser(p, q);
        b[i] = greater(p, q);
    }
    for (int32_t i = 0; i + 3 < width; ++i) a[i] = lesser(a[i], a[i + 2]);
    for (int32_t i = 0; i + 3 < width; ++i) b[i] = greater(b[i], b[i + 2]);
    for (int32_t x = kReach; x + kReach < width; ++x) lo[x] = lesser(a[x - kReach], a[x]);
    for (int32_t x = kReach; x + kReach < width; ++x) hi[x] = greater(b[x - kReach], b[x]);
    for (int32_t x = 0; x < kReach; ++x) {
        direct(x);
        direct(width - 1 - x);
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
    auto band = [&](int32_t k) {
        work(bandStart(rows, bands, k), bandStart(rows, bands, k + 1), k);
    };
    runEach(*executor, bands, band);
}

int32_t bandsFor(int32_t rows, Executor* executor) {
    if (executor == nullptr) return 1;
    return std::max(1, std::min(executor->threads(), rows / kFewestBandRows));
}

}  // namespace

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
    : width_(region.width), height_(region.height), words_(wordsFor(region.width)) {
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
    std::vector<uint8_t> scratch(perBand * sz(bands), 0);

    overBands(h, executor, bands, [&](int32_t first, int32_t end, int32_t band) {
        uint8_t* base = scratch.data() + perBand * sz(band);
        uint8_t* ringLo = base;
        uint8_t* ringHi = ringLo + sz(kWindow * int64_t{w});
        uint8_t* rowScratch = ringHi + sz(kWindow * int64_t{w});
        auto slot = [&](uint8_t* ring, int32_t r) { return ring + sz(int64_t{r % kWindow} * w); };
        auto filterRow = [&](int32_t r) {
            horizontalRange(grayRow(region, r), w, rowScratch, slot(ringLo, r), slot(ringHi, r));
        };
        for (int32_t r = std::max(0, first - kReach); r < std::min(h, first + kReach); ++r)
            filterRow(r);
        for (int32_t r = first; r < end; ++r) {
            if (r + kReach < h) filterRow(r + kReach);
            const int32_t top = std::max(0, r - kReach);
            const int32_t bottom = std::min(h - 1, r + kReach);
            const uint8_t* lows[kWindow];
            const uint8_t* highs[kWindow];
            for (int32_t rr = top; rr <= bottom; ++rr) {
                lows[rr - top] = slot(ringLo, rr);
                highs[rr - top] = slot(ringHi, rr);
            }
            const std::size_t at = sz(int64_t{r} * words_);
            maskRow(grayRow(region, r), lows, highs, bottom - top + 1, w, strongRange,
                    otsuThreshold, strong_.data() + at, light_.data() + at, ink.data() + at);
        }
    });

    overBands(h, executor, bands, [&](int32_t first, int32_t end, int32_t) {
        for (int32_t r = first; r < end; ++r) {
            const uint64_t* row = ink.data() + sz(int64_t{r} * words_);
            const uint64_t* above = r > 0 ? row - words_ : nullptr;
            const uint64_t* below = r + 1 < h ? row + words_ : nullptr;
            uint64_t* out = dilatedInk_.data() + sz(int64_t{r} * words_);
            for (int32_t k = 0; k < words_; ++k) {
                out[k] = row[k] | fromLeft(row, k) | fromRight(row, k, words_) |
                         (above ? above[k] : 0) | (below ? below[k] : 0);
            }
        }
    });
}

TrialCounts ContrastStatistics::count(const uint8_t* output, int32_t outputStride,
                                      Executor* executor) const {
    const int32_t w = width_;
    const int32_t h = height_;
    const int32_t words = words_;
    const int32_t bands = bandsFor(h, executor);
    std::vector<TrialCounts> sums(sz(bands));
    // Per band: black and white words of the rows above, at and below.
    std::vector<uint64_t> scratch(sz(int64_t{6} * words * bands), 0);

    overBands(h, executor, bands, [&](int32_t first, int32_t end, int32_t band) {
        uint64_t* rows[3];
        uint64_t* whites[3];
        for (int32_t i = 0; i < 3; ++i) {
            rows[i] = scratch.data() + sz(int64_t{6 * band + i} * words);
            whites[i] = scratch.data() + sz(int64_t{6 * band + 3 + i} * words);
        }
        auto load = [&](int32_t r, int32_t i) {
            loadBlack(outputRowAt(output, outputStride, h, r), w, rows[i]);
            for (int32_t k = 0; k < words; ++k) whites[i][k] = ~rows[i][k] & columnsOf(w, k);
        };
        // rows[0] above, rows[1] the row, rows[2] below; outside the region
        // a row has neither black nor white pixels.
        auto clear = [&](int32_t i) {
            std::fill(rows[i], rows[i] + words, 0);
            std::fill(whites[i], whites[i] + words, 0);
        };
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
            const uint64_t* b = rows[1];
            const uint64_t* wt = whites[1];
            const std::size_t at = sz(int64_t{r} * words);
            const uint64_t* strong = strong_.data() + at;
            const uint64_t* light = light_.data() + at;
            const uint64_t* od = dilatedInk_.data() + at;
            for (int32_t k = 0; k < words; ++k) {
                const uint64_t whiteBeside =
                    fromLeft(wt, k) | fromRight(wt, k, words) | whites[0][k] | whites[2][k];
                const uint64_t blackBeside =
                    fromLeft(b, k) | fromRight(b, k, words) | rows[0][k] | rows[2][k];
                const uint64_t blackEdge = b[k] & whiteBeside;
                const uint64_t whiteEdge = wt[k] & blackBeside & strong[k];
                t.black += popcount(b[k]);
                t.blackOutsideInk += popcount(b[k] & ~od[k]);
                t.blackEdge += popcount(blackEdge);
                t.blackEdgeStrong += popcount(blackEdge & strong[k]);
                t.blackEdgeLight += popcount(blackEdge & light[k]);
                t.whiteEdgeStrong += popcount(whiteEdge);
                t.whiteEdgeDark += popcount(whiteEdge & ~light[k]);
            }
            std::rotate(rows, rows + 1, rows + 3);
            std::rotate(whites, whites + 1, whites + 3);
        }
        sums[sz(band)] = t;
    });

    TrialCounts total;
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

TrialCounts countTrialPlain(const GrayRegion& region, int32_t otsuThreshold, const uint8_t* output,
                            int32_t outputStride, int32_t strongRange) {
    const int32_t w = region.width;
    const int32_t h = region.height;
    auto gray = [&](int32_t x, int32_t r) -> int32_t { return grayRow(region, r)[x]; };
    auto inside = [&](int32_t x, int32_t r) { return x >= 0 && x < w && r >= 0 && r < h; };
    auto isBlack = [&](int32_t x, int32_t r) {
        const uint8_t byte = outputRowAt(output, outputStride, h, r)[x / 8];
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
                    if (!inside(u, v)) continue;
                    lmin = std::min(lmin, gray(u, v));
                    lmax = std::max(lmax, gray(u, v));
                }
            }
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

ContrastSearch searchContrast(const ContrastScore& score, SearchRule rule) {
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
            m = std::clamp(static_cast<int32_t>(std::floor(x)), lo + 1, hi - 1);
        }
        double fm = 0;
        if (!ask(m, &fm)) return search;
        if (fm > 0) {
            lo = m;
            fLo = gLo = fm;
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
        halve = !bisect && !halve && twoBack >= 0 && 2 * now > twoBack;
        twoBack = oneBack;
        oneBack = now;
    }
    const int32_t balance = std::fabs(fHi) < std::fabs(fLo) ? hi : lo;
    return finish(std::min(balance + 2, kDarkestContrast));
}

ContrastChoice chooseContrast(const GrayRegion& region, int32_t otsuThreshold,
                              const RenderContrast& render, uint8_t* output, int32_t outputStride,
                              Executor* executor) {
    ContrastChoice choice;
    try {
        const ContrastStatistics statistics(region, otsuThreshold, executor);
        int32_t rendered = kLightestContrast - 1;  // none yet
        int32_t failed = RESULT_OK;
        const ContrastSearch search = searchContrast([&](int32_t c) -> std::optional<double> {
            rendered = c;
            const int32_t result = render(c, output);
            if (result != RESULT_OK) {
                failed = result;
                return std::nullopt;
            }
            return trialScore(statistics.count(output, outputStride, executor));
        });
        choice.trials = search.trials;
        if (!search.complete) {
            choice.result = failed;
            choice.contrast = rendered;
            return choice;
        }
        choice.contrast = search.contrast;
        choice.result = rendered == search.contrast ? RESULT_OK : render(search.contrast, output);
    } catch (const std::bad_alloc&) {
        choice.result = RESULT_NO_MEMORY;
    }
    return choice;
}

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
    return chooseContrast(
        region, page.otsuThreshold(),
        [&](int32_t c, uint8_t* out) { return page.render(c, out, outputSize); }, output,
        outputStride, executor);
}

}  // namespace morvane::frontend
