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
#include <functional>
#include <vector>

#include "morvane.h"
#include "synthetic_page.h"

namespace {

double medianMs(const std::function<void()>& run, int reps) {
    run();  // warm caches and lazy initialisation
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    cv::setNumThreads(0);  // OpenCV's own functions on the calling thread only

    const morvane::bench::GrayImage page =
        morvane::bench::makeFormPage(morvane::bench::kA4Width, morvane::bench::kA4Height);
    const int32_t width = page.width;
    const int32_t height = page.height;

    // OpenCV wants rows top first; the pixel work is the same either way.
    cv::Mat gray(height, width, CV_8UC1);
    for (int32_t y = 0; y < height; ++y) std::memcpy(gray.ptr(y), page.row(y), width);
    cv::Mat otsuOut, adaptiveOut;

    const int32_t outStride = (width + 31) / 32 * 4;
    std::vector<uint8_t> bilevel(static_cast<std::size_t>(outStride) * height);
    std::vector<uint8_t> copy(page.size());

    int32_t result = 0;
    const double morvaneMs = medianMs(
        [&] {
            result = Table_Bina_Ex(page.pixels.data(), width, height, 0, 0, width, height,
                                   bilevel.data(), static_cast<uint32_t>(bilevel.size()),
                                   outStride, 0);
        },
        reps);
    double otsuLevel = 0;
    const double otsuMs = medianMs(
        [&] {
            otsuLevel = cv::threshold(gray, otsuOut, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        },
        reps);
    const double adaptiveMs = medianMs(
        [&] {
            cv::adaptiveThreshold(gray, adaptiveOut, 255, cv::ADAPTIVE_THRESH_MEAN_C,
                                  cv::THRESH_BINARY, 31, 10);
        },
        reps);
    const double memcpyMs =
        medianMs([&] { std::memcpy(copy.data(), page.pixels.data(), page.size()); }, reps);

    const double mp = width * static_cast<double>(height) / 1e6;
    std::printf("Side by side on A4 %dx%d (%.2f MP), %d runs each, medians, one thread\n", width,
                height, mp, reps);
    std::printf("OpenCV %s, threads %d, optimised code %s\n", CV_VERSION, cv::getNumThreads(),
                cv::useOptimized() ? "on" : "off");
    std::printf("  %-44s %9s %8s %12s\n", "", "ms", "ms/MP", "x memcpy");
    auto line = [&](const char* name, double ms) {
        std::printf("  %-44s %9.3f %8.3f %12.1f\n", name, ms, ms / mp,
                    memcpyMs > 0 ? ms / memcpyMs : 0.0);
    };
    line("Table_Bina_Ex (whole page)", morvaneMs);
    line("cv::threshold THRESH_OTSU", otsuMs);
    line("cv::adaptiveThreshold MEAN_C, block 31", adaptiveMs);
    line("memcpy of the page", memcpyMs);
    std::printf("  Table_Bina_Ex result %d; Otsu level %.0f\n", result, otsuLevel);
    std::printf("  ratios: Table_Bina_Ex / Otsu = %.2f, Table_Bina_Ex / adaptive = %.2f\n",
                morvaneMs / otsuMs, morvaneMs / adaptiveMs);
    std::printf("%s: Table_Bina_Ex <= 2 x cv::threshold Otsu (%.2f x)\n",
                morvaneMs <= 2.0 * otsuMs ? "PASS" : "FAIL", morvaneMs / otsuMs);
    std::printf("%s: Table_Bina_Ex <= 1/3 x cv::adaptiveThreshold (%.2f x)\n",
                morvaneMs * 3.0 <= adaptiveMs ? "PASS" : "FAIL", morvaneMs / adaptiveMs);
    return 0;
}
