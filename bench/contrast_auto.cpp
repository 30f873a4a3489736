// The contrast chosen per page against one call: on A4 pages at 300 dpi,
// one thread, the time of choosing and rendering the chosen contrast
// against one Table_Bina_Ex call (target: at most 3 times), with the
// trials per page, and the parts: the page's statistics and one trial's
// counts, in the fastest form the processor runs and in the plain form. Medians of interleaved
// runs, steady clock. The sharp synthetic forms end at the first trial (-50), as the generated
// forms of the quality report mostly do; the same form out of focus takes a search, as the contest
// pages do.
//
//   morvane_bench_contrast [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "contrast_choice.h"
#include "contrast_choice_kernels.h"
#include "morvane.h"
#include "synthetic_page.h"

namespace {

using morvane::bench::GrayImage;

// The page through a 5 x 5 box blur: a scan out of focus.
GrayImage blurred(const GrayImage& page) {
    // The copy gives out its size, and the loops read only from page and write only to out, so a
    // pixel already blurred never feeds the window of a later one.
    GrayImage out = page;
    // The stride serves as the width, so every byte of a row is blurred, any padding included.
    const int32_t w = page.stride;
    const int32_t h = page.height;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t sum = 0;
            int32_t n = 0;
            // The window is cut off at the page's borders, so the divisor n is counted: 25 pixels
            // inside, 9 in a corner.
            for (int32_t v = std::max(0, y - 2); v <= std::min(h - 1, y + 2); ++v) {
                for (int32_t u = std::max(0, x - 2); u <= std::min(w - 1, x + 2); ++u) {
                    sum += page.at(u, v);
                    ++n;
                }
            }
            // The mean of bytes stays within 0 ... 255, so the cast loses nothing; the division
            // rounds down, 64 over 25 giving 2.
            out.at(x, y) = static_cast<uint8_t>(sum / n);
        }
    }
    return out;
}
using morvane::frontend::ContrastChoice;
using morvane::frontend::ContrastStatistics;
using morvane::frontend::GrayRegion;

double timeMs(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. v must not be empty; with 5
// samples the result is the one at index 2, and an even count would give the upper of the middle
// two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double callMs, autoMs, statisticsMs, countMs, plainStatisticsMs, plainCountMs;
    ContrastChoice choice;
};

// Each round runs every measure once, so a slow drift in the machine's speed touches all of them
// alike instead of one.
Figures measure(const GrayImage& page, int rounds) {
    const int32_t w = page.stride;
    const int32_t h = page.height;
    // One bit a pixel, rows rounded up to 4 bytes: a width of 100 gives 131 / 32 = 4 words, 16
    // bytes.
    const int32_t outputStride = (w + 31) / 32 * 4;
    // The product is formed in 64 bits and narrowed afterwards, so it cannot overflow int32_t.
    const uint32_t outputSize = static_cast<uint32_t>(int64_t{outputStride} * h);
    std::vector<uint8_t> out(outputSize);
    const GrayRegion region = {page.pixels.data(), page.stride, page.height, 0, 0, w, h};
    // The baseline of the ratio: one rendering of the whole page at contrast 0.
    auto call = [&] {
        if (Table_Bina_Ex(page.pixels.data(), page.stride, page.height, 0, 0, w, h, out.data(),
                          outputSize, outputStride, 0) != RESULT_OK)
            std::fprintf(stderr, "morvane_bench_contrast: the call failed\n");
    };
    Figures f = {};
    // Writes f.choice and out anew on each run, so the choice reported is the last round's.
    auto choose = [&] {
        f.choice = morvane::frontend::binarizeChosenContrast(page.pixels.data(), page.stride,
                                                             page.height, 0, 0, w, h, out.data(),
                                                             outputSize, outputStride);
    };
    // Both run once untimed, so first-use costs such as cold caches stay out of the samples.
    call();
    choose();
    std::vector<double> calls, autos, statistics, counts, plainStatistics, plainCounts;
    const morvane::frontend::ContrastKernels& plain = morvane::frontend::plainContrastKernels();
    for (int i = 0; i < rounds; ++i) {
        calls.push_back(timeMs(call));
        autos.push_back(timeMs(choose));
        // The timed object dies inside the lambda, its destruction timed too; the one counted with
        // below is built again, untimed. 128 stands in for the page's own Otsu threshold.
        statistics.push_back(timeMs([&] { const ContrastStatistics s(region, 128); }));
        const ContrastStatistics s(region, 128);
        // Counts on the rendering choose left in out this round. Testing the result gives the
        // count a use, so the compiler has no ground to drop it.
        counts.push_back(timeMs([&] {
            if (s.count(out.data(), outputStride).black < 0) std::fprintf(stderr, "?\n");
        }));
        // The same two measures with the plain kernels, on the same page and the same rendering,
        // so only the kernels differ.
        plainStatistics.push_back(timeMs([&] { const ContrastStatistics p(region, 128, plain); }));
        const ContrastStatistics p(region, 128, plain);
        plainCounts.push_back(timeMs([&] {
            if (p.count(out.data(), outputStride).black < 0) std::fprintf(stderr, "?\n");
        }));
    }
    f.callMs = median(calls);
    f.autoMs = median(autos);
    f.statisticsMs = median(statistics);
    f.countMs = median(counts);
    f.plainStatisticsMs = median(plainStatistics);
    f.plainCountMs = median(plainCounts);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Recognised only as the first argument.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // Odd, so the median is a true middle sample.
    const int rounds = quick ? 5 : 15;
    struct Kind {
        const char* name;
        morvane::bench::Paper paper;
        uint32_t seed;
        bool blur;
    };
    const Kind kinds[] = {{"A4 scan, seed 1", morvane::bench::Paper::scanned, 1, false},
                          {"A4 scan, seed 2", morvane::bench::Paper::scanned, 2, false},
                          {"A4 flat paper", morvane::bench::Paper::flat, 1, false},
                          {"A4 out of focus", morvane::bench::Paper::scanned, 1, true}};
    const int32_t pages = static_cast<int32_t>(sizeof kinds / sizeof kinds[0]);
    std::printf(
        "contrast chosen per page, A4 300 dpi, one thread (medians of %d rounds; statistics in "
        "the %s form, and plain)\n",
        rounds, morvane::frontend::bestContrastKernels().name);
    // The two columns headed plain are the statistics and then the count, in the plain form.
    std::printf("  %-16s %8s %8s %6s %7s %7s %9s %9s %9s %9s\n", "page", "call ms", "auto ms",
                "ratio", "trials", "chosen", "stats ms", "count ms", "plain", "plain");
    double worst = 0;
    int32_t trials = 0;
    for (const Kind& k : kinds) {
        const GrayImage sharp = morvane::bench::makeFormPage(
            morvane::bench::kA4Width, morvane::bench::kA4Height, k.seed, k.paper);
        const GrayImage page = k.blur ? blurred(sharp) : sharp;
        const Figures f = measure(page, rounds);
        // The ratio of the two medians, not the median of each round's ratio.
        const double ratio = f.autoMs / f.callMs;
        worst = std::max(worst, ratio);
        // Adds one run's trials per page, not those of all rounds: pages of 1, 1, 1 and 5 trials
        // print 8 / 4 = 2.00 below.
        trials += static_cast<int32_t>(f.choice.trials.size());
        std::printf("  %-16s %8.2f %8.2f %6.2f %7zu %+7d %9.2f %9.2f %9.2f %9.2f\n", k.name,
                    f.callMs, f.autoMs, ratio, f.choice.trials.size(), f.choice.contrast,
                    f.statisticsMs, f.countMs, f.plainStatisticsMs, f.plainCountMs);
    }
    std::printf("  trials per page: %.2f\n", static_cast<double>(trials) / pages);
    // The slowest page decides, not the mean. The unrounded ratio is compared, so 3.004 prints as
    // 3.00 and still says FAIL.
    std::printf("%s: contrast auto on A4, one thread, at most 3 x one call (worst %.2f x)\n",
                worst <= 3.0 ? "PASS" : "FAIL", worst);
    // The verdict is in the printed line alone; the exit status is 0 for PASS and FAIL alike.
    return 0;
}
