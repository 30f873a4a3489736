// The study of the contrast choice: for each page (a binary PGM), the
// score of the rendering at every contrast -50 ... 0 with the counts it is
// made of, and the choice the rule makes with its trials, one JSON object a
// line on standard output. bench/quality/quality.py --study joins these with
// each page's F-measure at every contrast.
//
//   morvane_contrast_study [--auto DIR] [--strong N] page.pgm ...
//
// --strong N takes the strong range as N instead of the rule's (for
// studies of that constant; the choice is then the search on those scores
// and --auto is refused). --auto DIR also writes the chosen contrast's rendering of each page as
// DIR/NAME.pbm, through the driver the command uses. Exit 0 when every page
// was read and rendered, 1 otherwise (the failing page named on stderr).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "contrast_choice.h"
#include "morvane.h"

namespace {

using morvane::frontend::ContrastChoice;
using morvane::frontend::ContrastSearch;
using morvane::frontend::ContrastStatistics;
using morvane::frontend::GrayRegion;
using morvane::frontend::TrialCounts;

struct Page {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;         // width rounded up to a multiple of 4
    std::vector<uint8_t> gray;  // bottom row first, padding white
};

// Reads the next header field of a PGM: a number after white space and
// comments.
bool readField(std::FILE* f, int64_t* value) {
    int c = std::fgetc(f);
    while (c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::fgetc(f);
        c = std::fgetc(f);
    }
    if (c < '0' || c > '9') return false;
    int64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > (int64_t{1} << 30)) return false;
        c = std::fgetc(f);
    }
    *value = v;
    return true;  // the one white-space byte after the field is consumed
}

bool readPgm(const std::string& path, Page* page) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    int64_t w = 0, h = 0, maxval = 0;
    bool ok = std::fgetc(f) == 'P' && std::fgetc(f) == '5' && readField(f, &w) &&
              readField(f, &h) && readField(f, &maxval) && maxval == 255 && w >= 5 && h >= 5 &&
              w <= (int64_t{1} << 20) && h <= (int64_t{1} << 20);
    if (ok) {
        page->width = static_cast<int32_t>(w);
        page->height = static_cast<int32_t>(h);
        page->stride = static_cast<int32_t>((w + 3) / 4 * 4);
        page->gray.assign(static_cast<std::size_t>(int64_t{page->stride} * h), 255);
        for (int64_t y = 0; ok && y < h; ++y) {
            uint8_t* row = page->gray.data() + (h - 1 - y) * page->stride;
            ok = std::fread(row, 1, static_cast<std::size_t>(w), f) == static_cast<std::size_t>(w);
        }
    }
    std::fclose(f);
    return ok;
}

// The rendering as a binary PBM (top row first, a set bit black).
bool writePbm(const std::string& path, const std::vector<uint8_t>& out, int32_t outputStride,
              int32_t width, int32_t height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fprintf(f, "P4\n%d %d\n", width, height) > 0;
    const std::size_t rowBytes = static_cast<std::size_t>((width + 7) / 8);
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; ok && y < height; ++y) {
        const uint8_t* src =
            out.data() + static_cast<std::size_t>(int64_t{height - 1 - y} * outputStride);
        for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~src[i]);
        ok = std::fwrite(row.data(), 1, rowBytes, f) == rowBytes;
    }
    return std::fclose(f) == 0 && ok;
}

std::string number(double v) {
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string nameOf(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool study(const std::string& path, const char* autoDir, int32_t strongRange) {
    Page page;
    if (!readPgm(path, &page)) {
        std::fprintf(stderr, "morvane_contrast_study: %s: not a readable 8-bit PGM\n",
                     path.c_str());
        return false;
    }
    const int32_t outputStride = (page.width + 31) / 32 * 4;
    const uint32_t outputSize = static_cast<uint32_t>(int64_t{outputStride} * page.height);
    std::vector<uint8_t> out(outputSize);
    const morvane::frontend::PageAnalysis analysis =
        morvane::frontend::analyzeCall(page.gray.data(), page.stride, page.height, 0, 0, page.width,
                                       page.height, out.data(), outputSize, outputStride, 0);
    if (analysis.result != RESULT_OK) {
        std::fprintf(stderr, "morvane_contrast_study: %s: the library returned %s\n", path.c_str(),
                     morvane::frontend::resultName(analysis.result));
        return false;
    }
    const int32_t otsu = analysis.thresholds.otsuThreshold;
    const GrayRegion region = {page.gray.data(), page.stride, page.height, 0, 0,
                               page.width,       page.height};
    const ContrastStatistics statistics(region, otsu, nullptr, strongRange);

    std::string line =
        "{\"page\": \"" + nameOf(path) + "\", \"width\": " + std::to_string(page.width) +
        ", \"height\": " + std::to_string(page.height) + ", \"otsu\": " + std::to_string(otsu);
    std::vector<double> scores;
    std::string counts;
    std::vector<TrialCounts> table;
    for (int32_t c = morvane::frontend::kLightestContrast; c <= morvane::frontend::kDarkestContrast;
         ++c) {
        if (Table_Bina_Ex(page.gray.data(), page.stride, page.height, 0, 0, page.width, page.height,
                          out.data(), outputSize, outputStride, c) != RESULT_OK) {
            std::fprintf(stderr, "morvane_contrast_study: %s: contrast %d failed\n", path.c_str(),
                         c);
            return false;
        }
        const TrialCounts t = statistics.count(out.data(), outputStride);
        table.push_back(t);
        scores.push_back(morvane::frontend::trialScore(t));
        counts += std::string(counts.empty() ? "" : ", ") + "[" + std::to_string(t.black) + ", " +
                  std::to_string(t.blackOutsideInk) + ", " + std::to_string(t.blackEdge) + ", " +
                  std::to_string(t.blackEdgeStrong) + ", " + std::to_string(t.blackEdgeLight) +
                  ", " + std::to_string(t.whiteEdgeStrong) + ", " +
                  std::to_string(t.whiteEdgeDark) + "]";
    }
    line += ", \"f\": [";
    for (std::size_t i = 0; i < scores.size(); ++i) line += (i ? ", " : "") + number(scores[i]);
    line += "], \"counts\": [" + counts + "]";

    const ContrastSearch search =
        morvane::frontend::searchContrast([&](int32_t c) -> std::optional<double> {
            return scores[static_cast<std::size_t>(c - morvane::frontend::kLightestContrast)];
        });
    // The driver's choice: the search's, moved by the sharp-edge rule on the
    // counts of the trial nearest it (the later on a tie).
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < search.trials.size(); ++i)
        if (std::abs(search.trials[i].contrast - search.contrast) <=
            std::abs(search.trials[nearest].contrast - search.contrast))
            nearest = i;
    const int32_t chosen = morvane::frontend::darkenSharpEdges(
        search.contrast, table[static_cast<std::size_t>(search.trials[nearest].contrast -
                                                        morvane::frontend::kLightestContrast)]);
    line += ", \"balance\": " + std::to_string(search.contrast);
    line += ", \"choice\": " + std::to_string(chosen) + ", \"trials\": [";
    for (std::size_t i = 0; i < search.trials.size(); ++i)
        line += std::string(i ? ", " : "") + "[" + std::to_string(search.trials[i].contrast) +
                ", " + number(search.trials[i].score) + "]";
    line += "]";

    if (autoDir != nullptr) {
        const ContrastChoice choice = morvane::frontend::binarizeChosenContrast(
            page.gray.data(), page.stride, page.height, 0, 0, page.width, page.height, out.data(),
            outputSize, outputStride);
        const std::string target = std::string(autoDir) + "/" + nameOf(path) + ".pbm";
        if (choice.result != RESULT_OK || choice.contrast != chosen ||
            !writePbm(target, out, outputStride, page.width, page.height)) {
            std::fprintf(stderr, "morvane_contrast_study: %s: the driver's choice failed\n",
                         path.c_str());
            return false;
        }
    }
    std::printf("%s}\n", line.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* autoDir = nullptr;
    int32_t strongRange = morvane::frontend::kStrongRange;
    int first = 1;
    bool usage = false;
    while (first + 1 < argc && argv[first][0] == '-') {
        if (std::strcmp(argv[first], "--auto") == 0) {
            autoDir = argv[first + 1];
        } else if (std::strcmp(argv[first], "--strong") == 0) {
            strongRange = std::atoi(argv[first + 1]);
            usage = usage || strongRange < 1 || strongRange > 255;
        } else {
            usage = true;
        }
        first += 2;
    }
    usage = usage || (autoDir != nullptr && strongRange != morvane::frontend::kStrongRange);
    if (usage || first >= argc) {
        std::fprintf(stderr,
                     "usage: morvane_contrast_study [--auto DIR] [--strong N] page.pgm ...\n");
        return 2;
    }
    bool ok = true;
    for (int i = first; i < argc; ++i) ok = study(argv[i], autoDir, strongRange) && ok;
    return ok ? 0 : 1;
}
