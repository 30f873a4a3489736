// Table_Bina_Ex beside two OpenCV binarizations and a plain memcpy, on the
// same page, in one run and on one thread: the synthetic A4 scan, the same
// form rendered on flat paper, and the bundled sample form. Prints medians,
// ratios and the targets as PASS/FAIL lines, and the same call with the page
// spread over 4 threads (binarizeShared, a pool of this program's own); the lines are information
// only, the program always exits 0 once it has measured.
//
//   morvane_bench_opencv [repetitions [sample.png]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "morvane.h"
#include "pipeline/pipeline.h"
#include "synthetic_page.h"
#include "thread_pool.h"

namespace {

struct Method {
    const char* name;
    std::function<void()> run;
    std::vector<double> wallMs;
    // Process CPU time over all runs, every thread's, each run's pause
    // after it included: shows whether a run used one thread, and what the
    // pool's workers spent, their spin after a run included.
    double cpuMs = 0;

    double median() const {
        std::vector<double> sorted = wallMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double wallTotal() const {
        double total = 0;
        for (double t : wallMs) total += t;
        return total;
    }
};

double cpuNowMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The methods take turns, one run each per round, so that a busy spell of
// the machine slows all of them alike and the ratios stay fair. Each run
// starts a few milliseconds after the one before: the pool's workers may
// stay awake for a while after a run of the threaded call, and a one-thread
// method timed in that spell would share its core's caches and memory with
// them. The pause counts towards the CPU time of the run before it, so that
// a worker's spin after a run is that run's.
void measure(std::vector<Method>* methods, int rounds) {
    for (auto& m : *methods) m.run();  // warm caches and lazy initialisation
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 0; i < rounds; ++i) {
        for (auto& m : *methods) {
            const double cpuStart = cpuNowMs();
            const auto start = std::chrono::steady_clock::now();
            m.run();
            const auto end = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            m.cpuMs += cpuNowMs() - cpuStart;
            m.wallMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }
}

struct Ratios {
    double otsu = 0;
    double adaptive = 0;
    double sharedOtsu = 0;  // the page over 4 threads against Otsu on one
};

// gray: the page with its top row first, as OpenCV keeps it.
Ratios compare(const char* title, const cv::Mat& gray, int reps,
               morvane::frontend::ThreadPool& pool) {
    const int32_t width = gray.cols;
    const int32_t height = gray.rows;
    // Table_Bina_Ex takes rows bottom first, the stride a multiple of 4.
    const int32_t stride = (width + 3) / 4 * 4;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(int64_t{stride} * height));
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + static_cast<std::size_t>(int64_t{height - 1 - y} * stride),
                    gray.ptr(y), static_cast<std::size_t>(width));
    }
    cv::Mat otsuOut, adaptiveOut;

    const int32_t outStride = (width + 31) / 32 * 4;
    std::vector<uint8_t> bilevel(static_cast<std::size_t>(int64_t{outStride} * height));
    std::vector<uint8_t> copy(pixels.size());
    std::vector<uint8_t> shared(bilevel.size());

    int32_t result = 0;
    int32_t sharedResult = 0;
    double otsuLevel = 0;
    std::vector<Method> methods;
    methods.push_back({"Table_Bina_Ex (whole page)",
                       [&] {
                           result = Table_Bina_Ex(
                               pixels.data(), stride, height, 0, 0, width, height, bilevel.data(),
                               static_cast<uint32_t>(bilevel.size()), outStride, 0);
                       },
                       {}});
    methods.push_back({"cv::threshold THRESH_OTSU",
                       [&] {
                           otsuLevel = cv::threshold(gray, otsuOut, 0, 255,
                                                     cv::THRESH_BINARY | cv::THRESH_OTSU);
                       },
                       {}});
    methods.push_back({"cv::adaptiveThreshold MEAN_C, block 31",
                       [&] {
                           cv::adaptiveThreshold(gray, adaptiveOut, 255, cv::ADAPTIVE_THRESH_MEAN_C,
                                                 cv::THRESH_BINARY, 31, 10);
                       },
                       {}});
    methods.push_back({"Table_Bina_Ex's page over 4 threads",
                       [&] {
                           sharedResult = morvane::binarizeShared(
                               pixels.data(), stride, height, 0, 0, width, height, shared.data(),
                               static_cast<uint32_t>(shared.size()), outStride, 0, pool);
                       },
                       {}});
    methods.push_back({"memcpy of the page",
                       [&] { std::memcpy(copy.data(), pixels.data(), pixels.size()); },
                       {}});
    measure(&methods, reps);
    const double morvaneMs = methods[0].median();
    const double otsuMs = methods[1].median();
    const double adaptiveMs = methods[2].median();
    const double sharedMs = methods[3].median();
    const double memcpyMs = methods[4].median();

    const double mp = width * static_cast<double>(height) / 1e6;
    std::printf("%s, %dx%d (%.2f MP), %d rounds taking turns, medians\n", title, width, height, mp,
                reps);
    std::printf("  %-40s %9s %8s %9s %9s %9s\n", "", "ms", "ms/MP", "x memcpy", "cpu ms",
                "cpu/wall");
    for (const Method& m : methods) {
        const double ms = m.median();
        std::printf("  %-40s %9.3f %8.3f %9.1f %9.3f %9.2f\n", m.name, ms, ms / mp,
                    memcpyMs > 0 ? ms / memcpyMs : 0.0, m.cpuMs / static_cast<double>(reps),
                    m.wallTotal() > 0 ? m.cpuMs / m.wallTotal() : 0.0);
    }
    std::printf("  Table_Bina_Ex result %d; over 4 threads result %d, %s bytes; Otsu level %.0f\n",
                result, sharedResult, shared == bilevel ? "the same" : "OTHER", otsuLevel);
    std::printf(
        "  ratios: Table_Bina_Ex / Otsu = %.2f, Table_Bina_Ex / adaptive = %.2f, "
        "over 4 threads / Otsu = %.2f\n\n",
        morvaneMs / otsuMs, morvaneMs / adaptiveMs, sharedMs / otsuMs);
    return {morvaneMs / otsuMs, morvaneMs / adaptiveMs, sharedMs / otsuMs};
}

cv::Mat topFirst(const morvane::bench::GrayImage& page) {
    cv::Mat gray(page.height, page.stride, CV_8UC1);
    for (int32_t y = 0; y < page.height; ++y) {
        std::memcpy(gray.ptr(y), page.row(y), static_cast<std::size_t>(page.stride));
    }
    return gray;
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const char* samplePath = argc > 2 ? argv[2] : MORVANE_SAMPLE_FORM;
    cv::setNumThreads(0);  // OpenCV's own functions on the calling thread only
    std::printf(
        "OpenCV %s, optimised code %s; cpu ms: the process's CPU time per run, every\n"
        "thread's; cpu/wall near 1 shows one thread at work\n\n",
        CV_VERSION, cv::useOptimized() ? "on" : "off");

    using morvane::bench::kA4Height;
    using morvane::bench::kA4Width;
    // The pixel work is the same whichever row comes first, so the synthetic
    // pages are handed to OpenCV in the order they are stored.
    morvane::frontend::ThreadPool pool(4);
    const Ratios scan =
        compare("Synthetic A4 scan", topFirst(morvane::bench::makeFormPage(kA4Width, kA4Height)),
                reps, pool);
    const Ratios flat = compare(
        "The same form rendered on flat paper",
        topFirst(morvane::bench::makeFormPage(kA4Width, kA4Height, 1, morvane::bench::Paper::flat)),
        reps, pool);
    const cv::Mat sample = cv::imread(samplePath, cv::IMREAD_GRAYSCALE);
    Ratios form;
    if (sample.empty()) {
        std::printf("the sample form %s could not be read: not measured\n\n", samplePath);
    } else {
        form = compare("The bundled sample form", sample, reps, pool);
    }

    std::printf("%s: A4 scan, Table_Bina_Ex <= 1.5 x cv::threshold Otsu (%.2f x)\n",
                scan.otsu <= 1.5 ? "PASS" : "FAIL", scan.otsu);
    std::printf("%s: A4 scan over 4 threads <= 0.6 x cv::threshold Otsu on one (%.2f x)\n",
                scan.sharedOtsu <= 0.6 ? "PASS" : "FAIL", scan.sharedOtsu);
    if (!sample.empty()) {
        std::printf("%s: sample form, Table_Bina_Ex <= 1.0 x cv::threshold Otsu (%.2f x)\n",
                    form.otsu <= 1.0 ? "PASS" : "FAIL", form.otsu);
    }
    std::printf("flat-paper A4: Table_Bina_Ex / Otsu = %.2f x\n", flat.otsu);
    return 0;
}
