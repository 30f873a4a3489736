// Table_Bina_Ex beside two OpenCV binarizations and a plain memcpy, on the
// same synthetic A4 page, in one run and on one thread. Prints medians,
// ratios and the targets as PASS/FAIL lines; the lines are information only,
// the program always exits 0 once it has measured.
//
//   morvane_bench_opencv [repetitions]
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "morvane.h"
#include "synthetic_page.h"

namespace {

struct Method {
    const char* name;
    std::function<void()> run;
    std::vector<double> wallMs;
    double cpuMs = 0;  // process CPU time over all runs: shows the run used one thread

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
// the machine slows all of them alike and the ratios stay fair.
void measure(std::vector<Method>* methods, int rounds) {
    for (auto& m : *methods) m.run();  // warm caches and lazy initialisation
    for (int i = 0; i < rounds; ++i) {
        for (auto& m : *methods) {
            const double cpuStart = cpuNowMs();
            const auto start = std::chrono::steady_clock::now();
            m.run();
            const auto end = std::chrono::steady_clock::now();
            m.cpuMs += cpuNowMs() - cpuStart;
            m.wallMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    cv::setNumThreads(0);  // OpenCV's own functions on the calling thread only

    const morvane::bench::GrayImage page =
        morvane::bench::makeFormPage(morvane::bench::kA4Width, morvane::bench::kA4Height);
    const int32_t width = page.stride;
    const int32_t height = page.height;

    // OpenCV wants rows top first; the pixel work is the same either way.
    cv::Mat gray(height, width, CV_8UC1);
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(gray.ptr(y), page.row(y), static_cast<std::size_t>(width));
    }
    cv::Mat otsuOut, adaptiveOut;

    const int32_t outStride = (width + 31) / 32 * 4;
    std::vector<uint8_t> bilevel(static_cast<std::size_t>(int64_t{outStride} * height));
    std::vector<uint8_t> copy(page.pixels.size());

    int32_t result = 0;
    double otsuLevel = 0;
    std::vector<Method> methods;
    methods.push_back({"Table_Bina_Ex (whole page)", [&] {
                           result = Table_Bina_Ex(page.pixels.data(), width, height, 0, 0, width,
                                                  height, bilevel.data(),
                                                  static_cast<uint32_t>(bilevel.size()),
                                                  outStride, 0);
                       }, {}});
    methods.push_back({"cv::threshold THRESH_OTSU", [&] {
                           otsuLevel = cv::threshold(gray, otsuOut, 0, 255,
                                                     cv::THRESH_BINARY | cv::THRESH_OTSU);
                       }, {}});
    methods.push_back({"cv::adaptiveThreshold MEAN_C, block 31", [&] {
                           cv::adaptiveThreshold(gray, adaptiveOut, 255,
                                                 cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY,
                                                 31, 10);
                       }, {}});
    methods.push_back({"memcpy of the page", [&] {
                           std::memcpy(copy.data(), page.pixels.data(), page.pixels.size());
                       }, {}});
    measure(&methods, reps);
    const double morvaneMs = methods[0].median();
    const double otsuMs = methods[1].median();
    const double adaptiveMs = methods[2].median();
    const double memcpyMs = methods[3].median();

    const double mp = width * static_cast<double>(height) / 1e6;
    std::printf("Side by side on A4 %dx%d (%.2f MP), %d rounds taking turns, medians, one thread\n", width,
                height, mp, reps);
    std::printf("OpenCV %s, optimised code %s; cpu/wall near 1 shows one thread at work\n",
                CV_VERSION, cv::useOptimized() ? "on" : "off");
    std::printf("  %-40s %9s %8s %9s %9s\n", "", "ms", "ms/MP", "x memcpy", "cpu/wall");
    for (const Method& m : methods) {
        const double ms = m.median();
        std::printf("  %-40s %9.3f %8.3f %9.1f %9.2f\n", m.name, ms, ms / mp,
                    memcpyMs > 0 ? ms / memcpyMs : 0.0,
                    m.wallTotal() > 0 ? m.cpuMs / m.wallTotal() : 0.0);
    }
    std::printf("  Table_Bina_Ex result %d; Otsu level %.0f\n", result, otsuLevel);
    std::printf("  ratios: Table_Bina_Ex / Otsu = %.2f, Table_Bina_Ex / adaptive = %.2f\n",
                morvaneMs / otsuMs, morvaneMs / adaptiveMs);
    std::printf("%s: Table_Bina_Ex <= 2 x cv::threshold Otsu (%.2f x)\n",
                morvaneMs <= 2.0 * otsuMs ? "PASS" : "FAIL", morvaneMs / otsuMs);
    std::printf("%s: Table_Bina_Ex <= 1/3 x cv::adaptiveThreshold (%.2f x)\n",
                morvaneMs * 3.0 <= adaptiveMs ? "PASS" : "FAIL", morvaneMs / adaptiveMs);
    return 0;
}
