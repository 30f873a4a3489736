/*
 * Builds one line of progress text from running counts and elapsed seconds; it draws nothing
 * itself and keeps no state between calls.
 */
#include "run/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvane::cli {

namespace {

// 0:07, 12:34, 1:02:03.
std::string clockText(double seconds) {
    // The cap comes before rounding, so a huge estimate still fits a long long. 3723.4 seconds
    // rounds to 3723 and prints as 1:02:03.
    const long long s = std::llround(std::min(seconds, 1e9));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string progressLine(std::size_t pages, std::size_t filesDone, std::size_t filesTotal,
                         double seconds) {
    constexpr std::size_t kWidth = 30;
    // Whole-number division rounds down: 3 of 10 files fill 9 of 30 cells. A run of no files shows
    // a full bar instead of dividing by zero. filesDone must not exceed filesTotal, as kWidth -
    // filled is unsigned.
    const std::size_t filled = filesTotal == 0 ? kWidth : filesDone * kWidth / filesTotal;
    std::string line = "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
    char text[96];
    std::snprintf(text, sizeof text, "%zu page%s, %zu/%zu files", pages, pages == 1 ? "" : "s",
                  filesDone, filesTotal);
    line += text;
    if (pages > 0 && seconds > 0) {
        const double rate = static_cast<double>(pages) / seconds;
        std::snprintf(text, sizeof text, rate < 100 ? ", %.1f pages/s" : ", %.0f pages/s", rate);
        line += text;
    }
    if (filesDone > 0 && filesDone < filesTotal && seconds > 0) {
        // Assumes the remaining files take as long on average as the finished ones: 3 of 10 files
        // in 7.3 seconds leaves 7.3 * 7 / 3, about 17 seconds.
        const double left =
            seconds * static_cast<double>(filesTotal - filesDone) / static_cast<double>(filesDone);
        line += ", " + clockText(left) + " left";
    }
    return line;
}

}  // namespace morvane::cli
