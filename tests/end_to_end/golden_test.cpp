// Exact output of Table_Bina_Ex for a fixed set of generated pages, kept in
// tests/data/golden/: an FNV-1a hash of the whole output buffer and, for small
// regions, the picture itself ('#' black, '.' white, top row first) so that a
// change shows where it lies. Each page goes through the exported entry point
// and through the internal one with each kernel tier in turn, so that every
// tier the processor has is held to the same bytes in one run; and spread
// over 1, 2, 3 and 8 threads (binarizeShared).
//
// After an intended change of the output, regenerate with
//   MORVANE_REGENERATE_GOLDENS=1 build/release/tests/morvane_tests --gtest_filter='Pages/Golden.*'
// and review the difference of tests/data/golden/ before committing it.
//
// Each page is also analysed once and rendered at every contrast (a spread
// of them on the page-sized cases) on each tier and thread count: every
// render must give the export's bytes at its contrast.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "end_to_end/forms.h"
#include "end_to_end/prepared_renders.h"
#include "morvane.h"
#include "pipeline/pipeline.h"
#include "support/kernel_tiers.h"
#include "thread_pool.h"

namespace morvane {
namespace {

using testing::Bilevel;
using testing::GrayPage;

struct GoldenInput {
    GrayPage page;
    int32_t x, y, w, h, contrast;
};

GrayPage noisePage(int32_t w, int32_t h, uint32_t seed) {
    GrayPage page(w, h, 0);
    testing::Noise noise(seed);
    for (uint8_t& p : page.pixels) p = static_cast<uint8_t>(noise.next() >> 24);
    return page;
}

GoldenInput whole(GrayPage page, int32_t contrast) {
    const int32_t w = page.stride, h = page.height;
    return {std::move(page), 0, 0, w, h, contrast};
}

// A form inside a larger page of noise.
GoldenInput embedded() {
    const testing::Form form = testing::ruledTable(160, 120, 4, 3, true, 17);
    GrayPage page = noisePage(200, 150, 99);
    for (int32_t r = 0; r < 120; ++r)
        for (int32_t c = 0; c < 160; ++c) page.at(c + 17, r + 9) = form.page.at(c, r);
    return {std::move(page), 17, 9, 157, 119, 0};
}

struct GoldenCase {
    const char* name;
    GoldenInput (*make)();
};
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

const GoldenCase kCases[] = {
    {"tiny_noise_8x5", [] { return whole(noisePage(8, 5, 5), 0); }},
    {"small_table_60x40",
     [] { return whole(testing::ruledTable(60, 40, 2, 2, true, 11).page, 0); }},
    {"noise_80x53", [] { return whole(noisePage(80, 53, 77), 0); }},
    {"strokes_72x45_contrast_50", [] { return whole(testing::gradientText(72, 45, 12).page, 50); }},
    {"ruled_table_300x200",
     [] { return whole(testing::ruledTable(300, 200, 5, 4, false, 1).page, 0); }},
    {"tinted_header_300x200_contrast_-20",
     [] { return whole(testing::ruledTable(300, 200, 5, 4, true, 2).page, -20); }},
    {"gradient_260x131_contrast_-50",
     [] { return whole(testing::gradientText(260, 131, 3).page, -50); }},
    {"embedded_table_157x119", embedded},
    {"large_table_516x389_contrast_10",
     [] { return whole(testing::ruledTable(516, 389, 9, 6, true, 21).page, 10); }},
    // Page-sized cases, so that every inner loop runs its long stretches.
    {"form_1240x1754",
     [] { return whole(testing::ruledTable(1240, 1754, 24, 5, true, 31).page, 0); }},
    {"strokes_1001x707_contrast_30",
     [] { return whole(testing::gradientText(1001, 707, 41).page, 30); }},
};

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The case through Table_Bina_Ex (kernels and executor null), through the
// internal entry with one tier's kernels, or spread over an executor's
// threads with the processor's kernels, down to the smallest page.
std::string render(const GoldenCase& gc, const KernelTable* kernels, Executor* executor) {
    const GoldenInput in = gc.make();
    Bilevel out(in.w, in.h, 0x00);
    const auto outputSize = static_cast<uint32_t>(out.bytes.size());
    int32_t result = 0;
    if (executor != nullptr) {
        result = binarizeShared(in.page.pixels.data(), in.page.stride, in.page.height, in.x, in.y,
                                in.w, in.h, out.bytes.data(), outputSize, out.stride, in.contrast,
                                *executor, selectKernels(), 0);
    } else if (kernels != nullptr) {
        result = binarizeTraced(in.page.pixels.data(), in.page.stride, in.page.height, in.x, in.y,
                                in.w, in.h, out.bytes.data(), outputSize, out.stride, in.contrast,
                                nullptr, *kernels);
    } else {
        result = Table_Bina_Ex(in.page.pixels.data(), in.page.stride, in.page.height, in.x, in.y,
                               in.w, in.h, out.bytes.data(), outputSize, out.stride, in.contrast);
    }
    std::ostringstream text;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(out.bytes)));
    text << "# " << gc.name << ": region " << in.w << " x " << in.h << ", contrast " << in.contrast
         << ", result " << result << "\n";
    text << "fnv1a64 " << hash << "\n";
    if (static_cast<int64_t>(in.w) * in.h <= 80 * 60) {
        for (int32_t r = 0; r < in.h; ++r) {
            for (int32_t c = 0; c < in.w; ++c) text << (out.white(c, r) ? '.' : '#');
            text << "\n";
        }
    }
    return text.str();
}

bool regenerating() {
    const char* flag = std::getenv("MORVANE_REGENERATE_GOLDENS");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

// The exported entry point (-1), a kernel tier, or the page spread over a
// pool of kShared + n threads.
constexpr int32_t kExported = -1;
constexpr int32_t kShared = 100;
constexpr int32_t kRoutes[] = {kExported,
                               static_cast<int32_t>(KernelTier::plain),
                               static_cast<int32_t>(KernelTier::sse2),
                               static_cast<int32_t>(KernelTier::avx2),
                               kShared + 1,
                               kShared + 2,
                               kShared + 3,
                               kShared + 8};

std::string routeName(int32_t route) {
    if (route >= kShared) return std::to_string(route - kShared) + "_threads";
    return route == kExported ? "export" : testing::tierName(static_cast<KernelTier>(route));
}

frontend::ThreadPool& poolOf(int32_t threads) {
    static frontend::ThreadPool pools[] = {frontend::ThreadPool(1), frontend::ThreadPool(2),
                                           frontend::ThreadPool(3), frontend::ThreadPool(8)};
    return pools[threads == 8 ? 3 : threads - 1];
}

class Golden : public ::testing::TestWithParam<std::tuple<GoldenCase, int32_t>> {};

TEST_P(Golden, OutputMatchesStoredBytes) {
    const GoldenCase& gc = std::get<0>(GetParam());
    const int32_t routeIndex = std::get<1>(GetParam());
    const KernelTable* kernels = nullptr;
    Executor* executor = nullptr;
    if (routeIndex >= kShared) {
        executor = &poolOf(routeIndex - kShared);
    } else if (routeIndex != kExported) {
        const auto tier = static_cast<KernelTier>(routeIndex);
        kernels = kernelsFor(tier);
        if (kernels == nullptr) GTEST_SKIP() << testing::missingTier(tier);
    }
    const std::string path = std::string(MORVANE_TEST_DATA_DIR) + "/golden/" + gc.name + ".txt";
    // Regenerated from the plain loops alone; every other route is compared.
    if (regenerating() && routeIndex != static_cast<int32_t>(KernelTier::plain)) {
        GTEST_SKIP() << "regenerating from the plain tier";
    }
    const std::string actual = render(gc, kernels, executor);
    if (regenerating()) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream file(path, std::ios::binary);
        file << actual;
        ASSERT_TRUE(file.good()) << "cannot write " << path;
        GTEST_SKIP() << "regenerated " << path;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.good()) << "missing " << path << " (MORVANE_REGENERATE_GOLDENS=1 writes it)";
    std::ostringstream stored;
    stored << file.rdbuf();
    EXPECT_EQ(actual, stored.str()) << "output of " << gc.name << " changed";
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Golden, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kRoutes)),
    [](const ::testing::TestParamInfo<std::tuple<GoldenCase, int32_t>>& tested) {
        std::string name = std::get<0>(tested.param).name;
        for (char& ch : name)
            if (ch == '-') ch = 'm';
        return name + "_" + routeName(std::get<1>(tested.param));
    });

// Every contrast of each page from one analysis, on each route: the export's
// bytes. The page-sized cases take a spread of contrasts.
class GoldenPrepared : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenPrepared, EveryContrastRendersTheExportsBytes) {
    const GoldenInput in = GetParam().make();
    const bool pageSized = static_cast<int64_t>(in.w) * in.h > 600 * 400;
    testing::expectRendersEqualExport(
        {&in.page, in.x, in.y, in.w, in.h, (in.w + 31) / 32 * 4},
        pageSized ? testing::contrastSpread() : testing::everyContrast());
}

INSTANTIATE_TEST_SUITE_P(Pages, GoldenPrepared, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& tested) {
                             std::string name = tested.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = 'm';
                             return name;
                         });

}  // namespace
}  // namespace morvane
