// Writes the pages of the golden outputs (tests/data/golden/) as raw PGM
// files, so that a shipped binary outside the test build (a packaged
// command, the C example, the managed wrapper) can be held to the stored
// bytes. The pages come from the same generators as tests/end_to_end/; if
// one drifts from the table of golden_test.cpp, its stored hash no longer
// matches and golden_check.py says so.
//   golden_pages OUT_DIR   writes OUT_DIR/NAME.pgm and OUT_DIR/pages.txt,
//                          one line a page: NAME X Y WIDTH HEIGHT CONTRAST
#include <cstdio>
#include <string>

#include "end_to_end/forms.h"

namespace {

using morvane::testing::GrayPage;

struct Page {
    const char* name;
    GrayPage page;
    int32_t x, y, w, h, contrast;
};

GrayPage noisePage(int32_t w, int32_t h, uint32_t seed) {
    GrayPage page(w, h, 0);
    morvane::testing::Noise noise(seed);
    for (uint8_t& p : page.pixels) p = static_cast<uint8_t>(noise.next() >> 24);
    return page;
}

Page whole(const char* name, GrayPage page, int32_t contrast) {
    const int32_t w = page.stride, h = page.height;
    return {name, std::move(page), 0, 0, w, h, contrast};
}

Page embedded() {
    const auto form = morvane::testing::ruledTable(160, 120, 4, 3, true, 17);
    GrayPage page = noisePage(200, 150, 99);
    for (int32_t r = 0; r < 120; ++r)
        for (int32_t c = 0; c < 160; ++c) page.at(c + 17, r + 9) = form.page.at(c, r);
    return {"embedded_table_157x119", std::move(page), 17, 9, 157, 119, 0};
}

bool writePgm(const std::string& path, const GrayPage& page) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fprintf(file, "P5\n%d %d\n255\n", page.stride, page.height) > 0;
    for (int32_t y = 0; y < page.height && ok; ++y)
        ok = std::fwrite(page.row(y), 1, static_cast<size_t>(page.stride), file) ==
             static_cast<size_t>(page.stride);
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: golden_pages OUT_DIR\n");
        return 1;
    }
    using morvane::testing::gradientText;
    using morvane::testing::ruledTable;
    const Page pages[] = {
        whole("tiny_noise_8x5", noisePage(8, 5, 5), 0),
        whole("small_table_60x40", ruledTable(60, 40, 2, 2, true, 11).page, 0),
        whole("noise_80x53", noisePage(80, 53, 77), 0),
        whole("strokes_72x45_contrast_50", gradientText(72, 45, 12).page, 50),
        whole("ruled_table_300x200", ruledTable(300, 200, 5, 4, false, 1).page, 0),
        whole("tinted_header_300x200_contrast_-20", ruledTable(300, 200, 5, 4, true, 2).page, -20),
        whole("gradient_260x131_contrast_-50", gradientText(260, 131, 3).page, -50),
        embedded(),
        whole("large_table_516x389_contrast_10", ruledTable(516, 389, 9, 6, true, 21).page, 10),
        whole("form_1240x1754", ruledTable(1240, 1754, 24, 5, true, 31).page, 0),
        whole("strokes_1001x707_contrast_30", gradientText(1001, 707, 41).page, 30),
    };
    const std::string dir = argv[1];
    std::FILE* list = std::fopen((dir + "/pages.txt").c_str(), "w");
    if (list == nullptr) {
        std::fprintf(stderr, "golden_pages: cannot create %s/pages.txt\n", dir.c_str());
        return 1;
    }
    for (const Page& p : pages) {
        if (!writePgm(dir + "/" + p.name + ".pgm", p.page)) {
            std::fprintf(stderr, "golden_pages: cannot write %s/%s.pgm\n", dir.c_str(), p.name);
            return 1;
        }
        std::fprintf(list, "%s %d %d %d %d %d\n", p.name, p.x, p.y, p.w, p.h, p.contrast);
    }
    return std::fclose(list) == 0 ? 0 : 1;
}
