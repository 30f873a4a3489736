// The summary figures: where the time of one A4 call goes, stage by stage,
// and how the time per megapixel of a whole call holds from 0.5 to 100
// megapixels (target: within +-15 % of the A4 figure), medians of repeated
// single-threaded runs, steady clock; and first, one page spread over 2, 4
// and 8 threads against the same call on one, and a page analysed once and
// rendered per contrast against the whole call, and the sweep of rule
// detection that counts the region histogram, with and without the counting.
//
//   morvane_bench_report [--quick]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "common/kernel_table.h"
#include "morvane.h"
#include "pipeline/pipeline.h"
#include "pipeline/prepared_page.h"
#include "stage_runner.h"
#include "synthetic_page.h"
#include "table/profile_kernels.h"
#include "thread_pool.h"

namespace {

using morvane::bench::GrayImage;
using morvane::bench::PageStages;

double medianMs(const std::function<void()>& prepare, const std::function<void()>& run, int reps) {
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        if (prepare) prepare();
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The process's CPU time so far, all threads, in milliseconds.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return 1e3 * static_cast<double>(now.tv_sec) + 1e-6 * static_cast<double>(now.tv_nsec);
}

struct CallCost {
    double wallMs = 0;
    double cpuMs = 0;
};

// One call's wall time and the CPU time that all threads of the process
// spend on it: the CPU clock also runs through a pause after the call,
// longer than any pool worker stays awake spinning for the next run, so that
// a worker's spin after the call counts against the call and not against
// the one measured next.
CallCost costOf(const std::function<void()>& run) {
    const double cpuStart = processCpuMs();
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            processCpuMs() - cpuStart};
}

// Enough repetitions for a stable median without spending more than about
// budgetMs on one figure.
int repsFor(double onceMs, double budgetMs, int least, int most) {
    // A call too short for the clock reads 0 ms and takes the upper bound instead of dividing by
    // zero. At 25 ms a call and a budget of 1500 ms, fit is 60.
    const int fit = onceMs > 0 ? static_cast<int>(budgetMs / onceMs) : most;
    // Setting the lowest bit makes the count odd, so the median is a true middle sample: 60
    // becomes 61. Keep most odd as well, as the 101 and 201 passed below are, or the result can
    // end one above it.
    return std::max(least, std::min(most, fit)) | 1;
}

// stageMs runs parallel to PageStages::stages(): entry i belongs to the stage at index i, the
// parts inside the block stage included.
struct StageTimes {
    double wholeMs = 0;
    std::vector<double> stageMs;
};

// The whole call and each stage take turns, one run each per round.
StageTimes timeStages(PageStages& stages, bool quick) {
    stages.runWholeCall();  // warm
    const double once = medianMs(
        nullptr, [&] { stages.runWholeCall(); }, 1);
    const int rounds = repsFor(once, quick ? 300.0 : 1500.0, quick ? 3 : 7, 101);
    std::vector<double> whole;
    std::vector<std::vector<double>> perStage(stages.stages().size());
    for (int round = 0; round < rounds; ++round) {
        whole.push_back(medianMs(
            nullptr, [&] { stages.runWholeCall(); }, 1));
        for (std::size_t i = 0; i < perStage.size(); ++i) {
            const auto& stage = stages.stages()[i];
            perStage[i].push_back(medianMs(stage.prepare, stage.run, 1));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    StageTimes t;
    t.wholeMs = median(whole);
    for (const auto& v : perStage) t.stageMs.push_back(median(v));
    return t;
}

// One page over several threads (binarizeShared, pools of this program's
// own) against the same call on one thread: the thread counts take turns,
// one call each per round. Pages under the entry's size limit run on one
// thread; "all" rows lift the limit, to show why it is there.
void sharedScaling(bool quick) {
    struct Size {
        double mp;  // 0: A4
        bool lifted;
    };
    const Size sizes[] = {{0.25, false}, {0.25, true}, {0.5, false}, {0.5, true},
                          {1.0, false},  {1.0, true},  {0.0, false}, {35.0, false}};
    constexpr int32_t kThreads[] = {2, 4, 8};
    std::vector<std::unique_ptr<morvane::frontend::ThreadPool>> pools;
    for (int32_t t : kThreads) pools.push_back(std::make_unique<morvane::frontend::ThreadPool>(t));
    std::printf(
        "One page over several threads (binarizeShared) against one thread, "
        "medians; %d cores here\n",
        morvane::frontend::ThreadPool::usableCores());
    std::printf("  %-11s %7s %5s %10s %8s %8s %8s %8s %8s %8s %8s\n", "page", "MP", "limit",
                "1 thr ms", "2 thr", "4 thr", "8 thr", "1 again", "cpu 2", "cpu 4", "cpu 8");
    double a4EightCpu = 0;
    double a4Four = 0, bigEight = 0, oneThreadWorst = 0, spreadWorst = 0, noise = 0;
    for (const Size& size : sizes) {
        const GrayImage page =
            size.mp == 0.0
                ? morvane::bench::makeFormPage(morvane::bench::kA4Width, morvane::bench::kA4Height)
                : morvane::bench::makeFormPageMegapixels(size.mp);
        const int32_t w = page.stride, h = page.height;
        const int32_t outStride = (w + 31) / 32 * 4;
        std::vector<uint8_t> out(static_cast<std::size_t>(int64_t{outStride} * h));
        const auto outSize = static_cast<uint32_t>(out.size());
        const int64_t limit = size.lifted ? 0 : morvane::kSmallestSharedPage;
        const auto one = [&] {
            (void)Table_Bina_Ex(page.pixels.data(), w, h, 0, 0, w, h, out.data(), outSize,
                                outStride, 0);
        };
        const auto shared = [&](std::size_t p) {
            (void)morvane::binarizeShared(page.pixels.data(), w, h, 0, 0, w, h, out.data(), outSize,
                                          outStride, 0, *pools[p], morvane::selectKernels(), limit);
        };
        one();
        for (std::size_t p = 0; p < pools.size(); ++p) shared(p);
        const double once = medianMs(nullptr, one, 1);
        const int rounds = repsFor(once, quick ? 400.0 : 2000.0, quick ? 5 : 11, 201);
        // The one-thread call runs twice a round: the second run, set against
        // the first, is what the same call differs from itself here.
        std::vector<double> alone, aloneAgain;
        std::vector<std::vector<double>> spread(pools.size());
        double aloneCpu = 0;
        std::vector<double> spreadCpu(pools.size());
        for (int round = 0; round < rounds; ++round) {
            const CallCost first = costOf(one);
            alone.push_back(first.wallMs);
            aloneCpu += first.cpuMs;
            for (std::size_t p = 0; p < pools.size(); ++p) {
                const CallCost cost = costOf([&] { shared(p); });
                spread[p].push_back(cost.wallMs);
                spreadCpu[p] += cost.cpuMs;
            }
            aloneAgain.push_back(costOf(one).wallMs);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double aloneMs = median(alone);
        double ratio[3] = {};
        for (std::size_t p = 0; p < pools.size(); ++p) ratio[p] = median(spread[p]) / aloneMs;
        const double itself = median(aloneAgain) / aloneMs;
        double cpu[3] = {};
        for (std::size_t p = 0; p < pools.size(); ++p)
            cpu[p] = aloneCpu > 0 ? spreadCpu[p] / aloneCpu : 0.0;
        std::printf("  %-11s %7.2f %5s %10.3f %7.2fx %7.2fx %7.2fx %7.3fx %7.2fx %7.2fx %7.2fx\n",
                    morvane::bench::sizeName(w, h).c_str(), w * static_cast<double>(h) / 1e6,
                    size.lifted ? "none" : "2^20", aloneMs, ratio[0], ratio[1], ratio[2], itself,
                    cpu[0], cpu[1], cpu[2]);
        if (size.mp == 0.0) a4EightCpu = cpu[2];
        if (size.mp == 0.0) a4Four = ratio[1];
        if (size.mp == 35.0) bigEight = ratio[2];
        if (size.mp > 0.0 && size.mp <= 1.0 && !size.lifted) {
            const bool oneThreadPath = int64_t{w} * h < limit;
            for (double r : ratio) {
                if (oneThreadPath) {
                    oneThreadWorst = std::max(oneThreadWorst, r);
                    noise = std::max(noise, std::fabs(itself - 1.0));
                } else {
                    spreadWorst = std::max(spreadWorst, r);
                }
            }
        }
    }
    std::printf(
        "  (times over the same call on one thread; \"1 again\": the same call on one\n"
        "   thread again, its second run of each round against its first; \"cpu\": the\n"
        "   CPU time of all the process's threads per call, the pool's spinning\n"
        "   included, over the CPU time of the call on one thread)\n");
    std::printf("%s: 35 MP over 8 threads <= 0.35 x one thread (%.2f x)\n",
                bigEight <= 0.35 ? "PASS" : "FAIL", bigEight);
    // Pages under the size limit take the one-thread path inside the entry
    // too, so their ratio is 1 up to the timing's noise. The worst of three
    // such ratios is set against one draw of that noise (the one-thread call
    // against itself in the same rounds), so they pass within twice that
    // draw, and at least 2 %: on a shared machine the call against itself
    // has been seen to differ by up to 1.5 %. A page that is spread must be
    // no slower at all.
    const double tolerance = std::max(0.02, 2.0 * noise);
    const bool smallPass = oneThreadWorst <= 1.0 + tolerance && spreadWorst <= 1.0;
    char spreadNote[64] = "none of them spread";
    if (spreadWorst > 0) {
        std::snprintf(spreadNote, sizeof spreadNote, "worst %.2f x where spread", spreadWorst);
    }
    std::printf(
        "%s: pages of 0.25-1 MP never slower than one thread (worst %.2f x on the "
        "one-thread path, tolerance %.1f %% for noise; %s)\n",
        smallPass ? "PASS" : "FAIL", oneThreadWorst, 100.0 * tolerance, spreadNote);
    std::printf("A4 over 4 threads: %.2f x one thread; over 8 threads %.2f x its CPU time\n\n",
                a4Four, a4EightCpu);
}

// A page analysed once (PreparedPage::prepare) and rendered at one contrast
// (render), against one whole call, on the A4 scan and the flat-paper A4 and
// one thread: the call, prepare and the renders take turns, one run each a
// round. A tool that tries several contrasts on a page pays prepare once and
// a render per try.
void preparedRenders(bool quick) {
    struct Kind {
        const char* name;
        morvane::bench::Paper paper;
    };
    const Kind kinds[] = {{"A4 scan", morvane::bench::Paper::scanned},
                          {"A4 flat", morvane::bench::Paper::flat}};
    constexpr int32_t kContrasts[] = {0, -20, -45};
    std::printf(
        "A page analysed once and rendered per contrast (PreparedPage), against one "
        "call, medians, single thread\n");
    std::printf("  %-8s %9s %9s %8s %16s %16s %16s\n", "page", "call ms", "prepare", "share",
                "render 0", "render -20", "render -45");
    for (const Kind& kind : kinds) {
        const GrayImage page = morvane::bench::makeFormPage(
            morvane::bench::kA4Width, morvane::bench::kA4Height, 1, kind.paper);
        const int32_t w = page.stride, h = page.height;
        const int32_t outStride = (w + 31) / 32 * 4;
        std::vector<uint8_t> out(static_cast<std::size_t>(int64_t{outStride} * h));
        const auto outSize = static_cast<uint32_t>(out.size());
        morvane::PreparedPage prepared;
        const auto call = [&] {
            (void)Table_Bina_Ex(page.pixels.data(), w, h, 0, 0, w, h, out.data(), outSize,
                                outStride, 0);
        };
        const auto prepare = [&] {
            (void)prepared.prepare(page.pixels.data(), w, h, 0, 0, w, h, out.data(), outSize,
                                   outStride, morvane::selectKernels());
        };
        call();
        prepare();
        for (int32_t c : kContrasts) (void)prepared.render(c, out.data(), outSize);
        const double once = medianMs(nullptr, call, 1);
        const int rounds = repsFor(once, quick ? 400.0 : 2000.0, quick ? 5 : 11, 201);
        std::vector<double> calls, prepares;
        std::vector<std::vector<double>> renders(std::size(kContrasts));
        for (int round = 0; round < rounds; ++round) {
            calls.push_back(medianMs(nullptr, call, 1));
            prepares.push_back(medianMs(nullptr, prepare, 1));
            for (std::size_t i = 0; i < renders.size(); ++i) {
                renders[i].push_back(medianMs(
                    nullptr, [&] { (void)prepared.render(kContrasts[i], out.data(), outSize); },
                    1));
            }
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double callMs = median(calls);
        const double prepareMs = median(prepares);
        std::printf("  %-8s %9.3f %9.3f %7.2fx", kind.name, callMs, prepareMs, prepareMs / callMs);
        for (const auto& times : renders) {
            const double ms = median(times);
            std::printf(" %8.3f %6.2fx", ms, ms / callMs);
        }
        std::printf("\n");
        std::printf("%s: prepare %.2f x and one render %.2f x one call (prepare + render %.2f x)\n",
                    kind.name, prepareMs / callMs, median(renders[0]) / callMs,
                    (prepareMs + median(renders[0])) / callMs);
    }
    std::printf("\n");
}

// A plain histogram over four tables, as a program without a fused sweep
// would count the page: the yardstick for the region histogram.
void countFourTables(morvane::RegionView region, morvane::HistogramCount* counts) {
    std::vector<uint32_t> tables(4 * morvane::kGrayLevels);
    for (int32_t r = 0; r < region.height; ++r) {
        const uint8_t* row = morvane::regionRow(region, r);
        int32_t c = 0;
        for (; c + 4 <= region.width; c += 4) {
            for (int32_t k = 0; k < 4; ++k) {
                ++tables[static_cast<std::size_t>(k * morvane::kGrayLevels + row[c + k])];
            }
        }
        for (; c < region.width; ++c) ++tables[row[c]];
    }
    for (int32_t level = 0; level < morvane::kGrayLevels; ++level) {
        for (int32_t k = 0; k < 4; ++k) {
            counts[level] += tables[static_cast<std::size_t>(k * morvane::kGrayLevels + level)];
        }
    }
}

// The sweep of rule detection that also counts the region histogram, on
// the A4 scan and the flat-paper A4 with the processor's best table: the
// sweep alone, its profiles without the counting, and the four-table
// histogram, taking turns, one thread. The sweep less the profiles is what
// the histogram costs a call.
void regionSweep(bool quick) {
    struct Kind {
        const char* name;
        morvane::bench::Paper paper;
    };
    const Kind kinds[] = {{"A4 scan", morvane::bench::Paper::scanned},
                          {"A4 flat", morvane::bench::Paper::flat}};
    const morvane::KernelTable& kernels = morvane::selectKernels();
    std::printf(
        "The rule-profile sweep that counts the region histogram (%s table), medians, single "
        "thread\n",
        kernels.name);
    std::printf("  %-8s %10s %10s %10s %14s\n", "page", "sweep ms", "profiles", "histogram",
                "four tables");
    for (const Kind& kind : kinds) {
        const GrayImage page = morvane::bench::makeFormPage(
            morvane::bench::kA4Width, morvane::bench::kA4Height, 1, kind.paper);
        const auto height = static_cast<std::size_t>(page.height);
        const auto width = static_cast<std::size_t>(page.stride);
        const morvane::RegionView region{page.pixels.data() + (height - 1) * width, page.stride,
                                         page.stride, page.height};
        std::vector<int64_t> rows(height), cols(width), scratch(width);
        std::vector<uint32_t> pairs(morvane::kPairCounts);
        morvane::HistogramCount levels[morvane::kGrayLevels] = {};
        const auto sweep = [&] {
            kernels.addProfilesCounting(region, rows.data(), cols.data(), scratch.data(), levels,
                                        pairs.data());
        };
        const auto profiles = [&] {
            kernels.addProfiles(region, rows.data(), cols.data(), scratch.data());
        };
        const auto four = [&] { countFourTables(region, levels); };
        const int rounds = quick ? 21 : 101;
        std::vector<double> sweeps, profileTimes, fours;
        for (int round = 0; round < rounds; ++round) {
            sweeps.push_back(medianMs(nullptr, sweep, 1));
            profileTimes.push_back(medianMs(nullptr, profiles, 1));
            fours.push_back(medianMs(nullptr, four, 1));
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double sweepMs = median(sweeps);
        const double profilesMs = median(profileTimes);
        std::printf("  %-8s %10.3f %10.3f %10.3f %14.3f\n", kind.name, sweepMs, profilesMs,
                    sweepMs - profilesMs, median(fours));
    }
    std::printf("  (histogram: the sweep less the profiles alone)\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    sharedScaling(quick);
    preparedRenders(quick);
    regionSweep(quick);

    // Where the time of one A4 call goes.
    {
        const GrayImage page =
            morvane::bench::makeFormPage(morvane::bench::kA4Width, morvane::bench::kA4Height);
        PageStages stages(page);
        const StageTimes t = timeStages(stages, quick);
        double sum = 0;
        for (std::size_t i = 0; i < t.stageMs.size(); ++i)
            if (PageStages::partOfCall(stages.stages()[i].name)) sum += t.stageMs[i];
        std::printf("Stages of one call on A4 2480x3508 (8.70 MP), medians, single thread\n");
        std::printf("  %-20s %10s %8s %9s\n", "stage", "ms", "share", "ms/MP");
        const double mp = page.stride * static_cast<double>(page.height) / 1e6;
        for (std::size_t i = 0; i < t.stageMs.size(); ++i) {
            const auto& name = stages.stages()[i].name;
            const bool inner = !PageStages::partOfCall(name);
            std::printf("  %-20s %10.3f %7.1f%% %9.3f%s\n", (inner ? "  " + name : name).c_str(),
                        t.stageMs[i], sum > 0 ? 100.0 * t.stageMs[i] / sum : 0.0, t.stageMs[i] / mp,
                        inner ? "  (inside block_stage)" : "");
        }
        std::printf("  %-20s %10.3f\n", "sum of stages", sum);
        std::printf("  %-20s %10.3f %8s %9.3f\n", "Table_Bina_Ex", t.wholeMs, "", t.wholeMs / mp);
        std::printf("  (cuts %d x %d, cells %zu, block tolerance %d)\n\n",
                    stages.trace().rowCutCount, stages.trace().colCutCount,
                    stages.trace().cells.size(), stages.trace().thresholds.blockTolerance);
    }

    // Time per megapixel across sizes. The sizes take turns, one run of
    // each per round, so that a busy spell of the machine slows all alike.
    struct Row {
        morvane::bench::PageSize size;
        double mp = 0;
        double ms = 0;
        std::vector<double> stageMsPerMp;
        std::unique_ptr<GrayImage> page;
        std::unique_ptr<PageStages> stages;
        std::vector<double> callTimes;
        std::vector<std::vector<double>> stageTimes;
    };
    std::vector<Row> rows;
    std::vector<std::string> names;
    for (const auto& size : morvane::bench::sweepSizes()) {
        Row row;
        row.size = size;
        row.page =
            std::make_unique<GrayImage>(morvane::bench::makeFormPage(size.width, size.height));
        row.stages = std::make_unique<PageStages>(*row.page);
        row.mp = row.page->stride * static_cast<double>(row.page->height) / 1e6;
        row.stageTimes.resize(row.stages->stages().size());
        row.stages->runWholeCall();  // warm
        rows.push_back(std::move(row));
    }
    const int rounds = quick ? 3 : 9;
    for (int round = 0; round < rounds; ++round) {
        for (Row& row : rows) {
            row.callTimes.push_back(medianMs(
                nullptr, [&] { row.stages->runWholeCall(); }, 1));
            for (std::size_t i = 0; i < row.stages->stages().size(); ++i) {
                const auto& stage = row.stages->stages()[i];
                row.stageTimes[i].push_back(medianMs(stage.prepare, stage.run, 1));
            }
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (Row& row : rows) {
        row.ms = median(row.callTimes);
        names.clear();
        for (std::size_t i = 0; i < row.stageTimes.size(); ++i) {
            if (!PageStages::partOfCall(row.stages->stages()[i].name)) continue;
            names.push_back(row.stages->stages()[i].name);
            row.stageMsPerMp.push_back(median(row.stageTimes[i]) / row.mp);
        }
        row.stages.reset();
        row.page.reset();
    }
    double reference = 0;
    for (const Row& r : rows)
        if (r.size.width == morvane::bench::kA4Width && r.size.height == morvane::bench::kA4Height)
            reference = r.ms / r.mp;
    std::printf(
        "Time per megapixel of Table_Bina_Ex, whole page as the region, "
        "median of %d rounds\n",
        rounds);
    std::printf("  %-11s %7s %10s %8s %8s\n", "page", "MP", "ms", "ms/MP", "vs A4");
    double worst = 0;
    for (const Row& r : rows) {
        const double perMp = r.ms / r.mp;
        const double deviation = reference > 0 ? perMp / reference - 1.0 : 0.0;
        worst = std::max(worst, std::fabs(deviation));
        std::printf("  %-11s %7.2f %10.3f %8.3f %+7.1f%%\n",
                    morvane::bench::sizeName(r.size.width, r.size.height).c_str(), r.mp, r.ms,
                    perMp, 100.0 * deviation);
    }
    std::printf(
        "%s: time per megapixel within +-15%% of A4 from 0.5 to 100 MP "
        "(largest deviation %.1f%%)\n\n",
        worst <= 0.15 ? "PASS" : "FAIL", 100.0 * worst);

    std::printf("Stage time per megapixel (ms/MP) by page size\n  %-11s", "page");
    for (const auto& n : names) std::printf(" %9.9s", n.c_str());
    std::printf("\n");
    for (const Row& r : rows) {
        std::printf("  %-11s", morvane::bench::sizeName(r.size.width, r.size.height).c_str());
        for (double v : r.stageMsPerMp) std::printf(" %9.4f", v);
        std::printf("\n");
    }
    return 0;
}
