// Google Benchmark suite: Table_Bina_Ex and each stage on synthetic form
// pages, A4 at 300 dpi and a sweep from 0.5 to 100 megapixels, and on A4 the
// whole call with each kernel tier the processor has (Table_Bina_Ex/tier:...). Every result
// carries two counters: MP (megapixels per second) and per_MP (time per
// megapixel). On A4 also a page analysed once and rendered per contrast
// (PreparedPage/prepare, PreparedPage/render).
//
//   morvane_bench                      all sizes
//   morvane_bench --smoke              the smallest page only (a quick check)
//   morvane_bench --benchmark_filter=A4   the usual Google Benchmark flags
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/kernel_table.h"
#include "morvane.h"
#include "pipeline/prepared_page.h"
#include "stage_runner.h"
#include "synthetic_page.h"

namespace {

using morvane::bench::GrayImage;
using morvane::bench::PageStages;

struct PageFixture {
    GrayImage page;
    std::unique_ptr<PageStages> stages;
};

// Pages are made once per size, on first use, and kept for the whole run.
PageFixture& fixture(int32_t width, int32_t height) {
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<PageFixture>> pages;
    auto& slot = pages[{width, height}];
    if (!slot) {
        slot = std::make_unique<PageFixture>();
        slot->page = morvane::bench::makeFormPage(width, height);
        slot->stages = std::make_unique<PageStages>(slot->page);
    }
    return *slot;
}

void setCounters(benchmark::State& state, const GrayImage& page) {
    const double megapixels = static_cast<double>(page.stride) * page.height / 1e6;
    // Shown as MP=.../s (megapixels per second) and per_MP=...s (time per
    // megapixel, an inverted rate, with an SI prefix such as m or u).
    state.counters["MP"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["per_MP"] = benchmark::Counter(
        megapixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void wholeCall(benchmark::State& state, int32_t width, int32_t height) {
    PageFixture& f = fixture(width, height);
    for (auto _ : state) f.stages->runWholeCall();
    setCounters(state, f.page);
}

void wholeCallWith(benchmark::State& state, int32_t width, int32_t height,
                   const morvane::KernelTable* kernels) {
    PageFixture& f = fixture(width, height);
    for (auto _ : state) f.stages->runWholeCallWith(*kernels);
    setCounters(state, f.page);
}

void oneStage(benchmark::State& state, int32_t width, int32_t height, std::size_t index) {
    PageFixture& f = fixture(width, height);
    const morvane::bench::StageRun& stage = f.stages->stages()[index];
    for (auto _ : state) {
        if (stage.prepare) {
            state.PauseTiming();
            stage.prepare();
            state.ResumeTiming();
        }
        stage.run();
    }
    setCounters(state, f.page);
}

// The analysis of PreparedPage alone, and one render at contrast from an
// analysis made before the timing.
void preparedPage(benchmark::State& state, int32_t width, int32_t height, bool render,
                  int32_t contrast) {
    PageFixture& f = fixture(width, height);
    const GrayImage& page = f.page;
    const int32_t w = page.stride, h = page.height, outStride = (w + 31) / 32 * 4;
    std::vector<uint8_t> out(static_cast<std::size_t>(int64_t{outStride} * h));
    const auto size = static_cast<uint32_t>(out.size());
    morvane::PreparedPage prepared;
    const auto prepare = [&] {
        return prepared.prepare(page.pixels.data(), w, h, 0, 0, w, h, out.data(), size, outStride,
                                morvane::selectKernels());
    };
    if (prepare() != RESULT_OK) {
        state.SkipWithError("prepare failed");
        return;
    }
    for (auto _ : state) {
        const int32_t code = render ? prepared.render(contrast, out.data(), size) : prepare();
        benchmark::DoNotOptimize(code);
    }
    setCounters(state, page);
}

// Stages that read only the histogram or the mode table: their time does not
// depend on the page size, so they run on A4 alone.
bool histogramOnly(const std::string& name) {
    return name == "histogram_modes" || name == "background_mode" || name == "otsu_threshold" ||
           name == "base_threshold" || name == "edge_threshold";
}

void registerAll(bool smoke) {
    auto sizes = morvane::bench::sweepSizes();
    if (smoke) sizes.resize(1);
    // The stage list is the same for every page; take the names from a tiny one.
    const GrayImage tiny = morvane::bench::makeFormPage(64, 64);
    const PageStages names(tiny);
    for (const auto& size : sizes) {
        const bool a4 =
            size.width == morvane::bench::kA4Width && size.height == morvane::bench::kA4Height;
        const std::string suffix =
            "/" + morvane::bench::sizeName(size.width, size.height) + (a4 ? "/A4" : "");
        benchmark::RegisterBenchmark(("Table_Bina_Ex" + suffix).c_str(), wholeCall, size.width,
                                     size.height)
            ->Unit(benchmark::kMillisecond);
        if (a4 || smoke) {
            for (const auto tier : {morvane::KernelTier::plain, morvane::KernelTier::sse2,
                                    morvane::KernelTier::avx2}) {
                const morvane::KernelTable* kernels = morvane::kernelsFor(tier);
                if (kernels == nullptr) continue;
                benchmark::RegisterBenchmark(
                    ("Table_Bina_Ex/tier:" + std::string(kernels->name) + suffix).c_str(),
                    wholeCallWith, size.width, size.height, kernels)
                    ->Unit(benchmark::kMillisecond);
            }
        }
        if (a4 || smoke) {
            benchmark::RegisterBenchmark(("PreparedPage/prepare" + suffix).c_str(), preparedPage,
                                         size.width, size.height, false, 0)
                ->Unit(benchmark::kMillisecond);
            for (const int32_t contrast : {0, -20}) {
                benchmark::RegisterBenchmark(
                    ("PreparedPage/render:" + std::to_string(contrast) + suffix).c_str(),
                    preparedPage, size.width, size.height, true, contrast)
                    ->Unit(benchmark::kMillisecond);
            }
        }
        for (std::size_t i = 0; i < names.stages().size(); ++i) {
            const std::string& name = names.stages()[i].name;
            const bool small = histogramOnly(name);
            if (small && !a4 && !smoke) continue;
            benchmark::RegisterBenchmark((name + suffix).c_str(), oneStage, size.width, size.height,
                                         i)
                ->Unit(small ? benchmark::kMicrosecond : benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            std::fprintf(stderr, "morvane_bench: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    registerAll(smoke);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
