// Calls on many threads at once: each thread binarizes its own page (some
// pages are shared between threads, as the source is only read) into its own
// output, repeatedly, and every result must equal the one computed alone.
// Run under ThreadSanitizer by scripts/test.d/20-tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "reliability/random_pages.h"

namespace morvane::testing {
namespace {

struct Job {
    const GrayPage* page;
    int32_t x, y, w, h, contrast;
};

TEST(Threads, ConcurrentCallsMatchSequentialOnes) {
    std::mt19937 rng(97);
    std::vector<GrayPage> pages;
    for (int i = 0; i < 6; ++i) {
        const int32_t w = uniformInt(rng, 40, 260), h = uniformInt(rng, 30, 200);
        pages.push_back(i == 5 ? randomNoise(rng, w, h) : randomForm(rng, w, h));
    }
    // Twelve jobs over six pages: pairs of threads share a source page, with
    // different regions and contrasts.
    std::vector<Job> jobs;
    for (int i = 0; i < 12; ++i) {
        const GrayPage& page = pages[static_cast<std::size_t>(i % 6)];
        const int32_t width = page.stride, height = page.height;
        const int32_t x = i < 6 ? 0 : uniformInt(rng, 0, width / 3);
        const int32_t y = i < 6 ? 0 : uniformInt(rng, 0, height / 3);
        jobs.push_back({&page, x, y, width - x, height - y, uniformInt(rng, -50, 50)});
    }
    std::vector<CallResult> expected;
    for (const Job& j : jobs) {
        expected.push_back(runRegion(*j.page, j.x, j.y, j.w, j.h, j.contrast));
        ASSERT_EQ(expected.back().code, RESULT_OK);
    }

    constexpr int kRounds = 4;
    std::vector<std::vector<CallResult>> got(jobs.size());
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < jobs.size(); ++t) {
        threads.emplace_back([&, t] {
            // Start together, so that the calls overlap.
            ++ready;
            while (ready.load() < static_cast<int>(jobs.size())) std::this_thread::yield();
            const Job& j = jobs[t];
            for (int round = 0; round < kRounds; ++round)
                got[t].push_back(runRegion(*j.page, j.x, j.y, j.w, j.h, j.contrast,
                                           static_cast<uint8_t>(round * 0x55)));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < jobs.size(); ++t)
        for (int round = 0; round < kRounds; ++round)
            EXPECT_TRUE(got[t][static_cast<std::size_t>(round)] == expected[t])
                << "thread " << t << " round " << round;
}

}  // namespace
}  // namespace morvane::testing
