#include "contrast_choice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "common/kernel_table.h"
#include "morvane.h"
#include "pipeline/pipeline.h"

namespace morvane::frontend {
namespace {

// The window of lmin and lmax reaches this far from its centre (7 x 7).
constexpr int32_t kReach = 3;
constexpr int32_t kWindow = 2 * kReach + 1;
// A neighbourhood whose gray range is at least this is an edge worth judging.
constexpr int32_t kStrongRange = 40;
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

int popcount(uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_popcountll(v);
#else
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((v * 0x0101010101010101u) >> 56);
#endif
}

// Eight flag bytes (0 or 1), the first in the most significant bit.
uint8_t packEight(const uint8_t* f) {
    return static_cast<uint8_t>(f[0] << 7 | f[1] << 6 | f[2] << 5 | f[3] << 4 | f[4] << 3 |
                                f[5] << 2 | f[6] << 1 | f[7]);
}

// Packs width flag bytes into words, the first column in the top bit; flags
// holds at least 64 * words bytes, those past width zero.
void packRow(const uint8_t* flags, int32_t words, uint64_t* out) {
    for (int32_t k = 0; k < words; ++k) {
        uint64_t w = 0;
        for (int32_t i = 0; i < 8; ++i) w = w << 8 | packEight(flags + 64 * k + 8 * i);
        out[k] = w;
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
            for (int32_t i = 0; i < 8; ++i) v = v << 8 | p[i];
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
// the row: the row is padded by values that never win, then three passes of
// pairwise extremes cover 2, 4 and 7 pixels. Scratch holds 3 * (width + 6).
void horizontalRange(const uint8_t* row, int32_t width, uint8_t* scratch, uint8_t* lo,
                     uint8_t* hi) {
    const int32_t padded = width + 2 * kReach;
    uint8_t* p = scratch;
    uint8_t* a = scratch + padded;
    uint8_t* b = scratch + 2 * padded;
    for (int32_t pass = 0; pass < 2; ++pass) {
        const bool isMin = pass == 0;
        const uint8_t never = isMin ? 255 : 0;
        uint8_t* out = isMin ? lo : hi;
        for (int32_t i = 0; i < kReach; ++i) {
            p[i] = never;
            p[kReach + width + i] = never;
        }
        std::copy(row, row + width, p + kReach);
        if (isMin) {
            for (int32_t i = 0; i + 1 < padded; ++i) a[i] = std::min(p[i], p[i + 1]);
            for (int32_t i = 0; i + 3 < padded; ++i) b[i] = std::min(a[i], a[i + 2]);
            for (int32_t i = 0; i < width; ++i) out[i] = std::min(b[i], b[i + 3]);
        } else {
            for (int32_t i = 0; i + 1 < padded; ++i) a[i] = std::max(p[i], p[i + 1]);
            for (int32_t i = 0; i + 3 < padded; ++i) b[i] = std::max(a[i], a[i + 2]);
            for (int32_t i = 0; i < width; ++i) out[i] = std::max(b[i], b[i + 3]);
        }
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
                                       Executor* executor)
    : width_(region.width), height_(region.height), words_(wordsFor(region.width)) {
    const int32_t w = width_;
    const int32_t h = height_;
    const std::size_t plane = sz(int64_t{words_} * h);
    strong_.assign(plane, 0);
    light_.assign(plane, 0);
    dilatedInk_.assign(plane, 0);
    std::vector<uint64_t> ink(plane, 0);

    const int32_t bands = bandsFor(h, executor);
    // Per band: 7 rows each of horizontal minima and maxima, the padded-row
    // scratch, and three rows of flags (64 * words bytes, zero past width).
    const std::size_t flagRow = sz(int64_t{64} * words_);
    const std::size_t perBand = sz(2 * kWindow * int64_t{w}) + sz(3 * (int64_t{w} + 2 * kReach)) +
                                sz(2 * int64_t{w}) + 3 * flagRow;
    std::vector<uint8_t> scratch(perBand * sz(bands), 0);

    overBands(h, executor, bands, [&](int32_t first, int32_t end, int32_t band) {
        uint8_t* base = scratch.data() + perBand * sz(band);
        uint8_t* ringLo = base;
        uint8_t* ringHi = ringLo + sz(kWindow * int64_t{w});
        uint8_t* padScratch = ringHi + sz(kWindow * int64_t{w});
        uint8_t* lo = padScratch + sz(3 * (int64_t{w} + 2 * kReach));
        uint8_t* hi = lo + w;
        uint8_t* strongFlags = hi + w;
        uint8_t* lightFlags = strongFlags + flagRow;
        uint8_t* inkFlags = lightFlags + flagRow;
        auto slot = [&](uint8_t* ring, int32_t r) { return ring + sz(int64_t{r % kWindow} * w); };
        auto filterRow = [&](int32_t r) {
            horizontalRange(grayRow(region, r), w, padScratch, slot(ringLo, r), slot(ringHi, r));
        };
        for (int32_t r = std::max(0, first - kReach); r < std::min(h, first + kReach); ++r)
            filterRow(r);
        for (int32_t r = first; r < end; ++r) {
            if (r + kReach < h) filterRow(r + kReach);
            const int32_t top = std::max(0, r - kReach);
            const int32_t bottom = std::min(h - 1, r + kReach);
            std::copy(slot(ringLo, top), slot(ringLo, top) + w, lo);
            std::copy(slot(ringHi, top), slot(ringHi, top) + w, hi);
            for (int32_t rr = top + 1; rr <= bottom; ++rr) {
                const uint8_t* l = slot(ringLo, rr);
                const uint8_t* u = slot(ringHi, rr);
                for (int32_t x = 0; x < w; ++x) {
                    lo[x] = std::min(lo[x], l[x]);
                    hi[x] = std::max(hi[x], u[x]);
                }
            }
            // Every pixel lies within its own window's range, so the light
            // half (2 * gray > lo + hi) is gray - lo > hi - gray, in bytes.
            const uint8_t* g = grayRow(region, r);
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t strong = hi[x] - lo[x] >= kStrongRange ? 1 : 0;
                strongFlags[x] = strong;
                lightFlags[x] =
                    static_cast<uint8_t>(strong & (g[x] - lo[x] > hi[x] - g[x] ? 1 : 0));
                inkFlags[x] = g[x] <= otsuThreshold ? 1 : 0;
            }
            const std::size_t at = sz(int64_t{r} * words_);
            packRow(strongFlags, words_, strong_.data() + at);
            packRow(lightFlags, words_, light_.data() + at);
            packRow(inkFlags, words_, ink.data() + at);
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
                            int32_t outputStride) {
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
            const bool strong = lmax - lmin >= kStrongRange;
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

ContrastSearch searchContrast(const ContrastScore& score) {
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
    while (hi - lo > 1) {
        const int32_t m = lo + (hi - lo) / 2;  // floor((lo + hi) / 2): hi > lo
        double fm = 0;
        if (!ask(m, &fm)) return search;
        if (fm > 0) {
            lo = m;
            fLo = fm;
        } else {
            hi = m;
            fHi = fm;
        }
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

namespace {

// Keeps the Otsu threshold of the region histogram as the call computed it.
class OtsuRecorder final : public PipelineObserver {
public:
    void onThresholds(const ThresholdTrace& thresholds) override {
        threshold = thresholds.otsuThreshold;
    }
    int32_t threshold = -1;
};

}  // namespace

ContrastChoice chooseContrastByCalls(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                                     int32_t regionX, int32_t regionY, int32_t regionWidth,
                                     int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                                     int32_t outputStride, Executor* executor) {
    const KernelTable& kernels = selectKernels();
    auto call = [&](int32_t c, uint8_t* out, PipelineObserver* observer) {
        if (executor != nullptr) {
            return binarizeShared(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                                  regionHeight, out, outputSize, outputStride, c, *executor,
                                  kernels, kSmallestSharedPage, observer);
        }
        return binarizeTraced(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                              regionHeight, out, outputSize, outputStride, c, observer, kernels);
    };
    // The first trial's call also gives T; the search then finds that
    // trial's rendering already in the buffer.
    OtsuRecorder otsu;
    ContrastChoice choice;
    choice.contrast = kLightestContrast;
    choice.result = call(kLightestContrast, output, &otsu);
    if (choice.result != RESULT_OK) return choice;
    bool firstPending = true;
    const GrayRegion region = {image,   imageStride, imageHeight, regionX,
                               regionY, regionWidth, regionHeight};
    return chooseContrast(
        region, otsu.threshold,
        [&](int32_t c, uint8_t* out) {
            if (firstPending && c == kLightestContrast) {
                firstPending = false;
                return int32_t{RESULT_OK};
            }
            firstPending = false;
            return call(c, out, nullptr);
        },
        output, outputStride, executor);
}

}  // namespace morvane::frontend
