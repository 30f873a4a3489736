// Writes a folder of synthetic A4 form pages as PGM files, one seed per page,
// for the batch throughput of the morvane command.
//
//   morvane_bench_pages FOLDER COUNT [WIDTH HEIGHT]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synthetic_page.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: morvane_bench_pages FOLDER COUNT [WIDTH HEIGHT]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    const int width = argc == 5 ? std::atoi(argv[3]) : morvane::bench::kA4Width;
    const int height = argc == 5 ? std::atoi(argv[4]) : morvane::bench::kA4Height;
    if (count <= 0 || width < 5 || height < 5) {
        std::fprintf(stderr, "morvane_bench_pages: COUNT, WIDTH and HEIGHT must be positive\n");
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/page-%03d.pgm", i + 1);
        const auto page = morvane::bench::makeFormPage(width, height, static_cast<uint32_t>(i + 1));
        if (!morvane::bench::writePgm(page, folder + name)) {
            std::fprintf(stderr, "morvane_bench_pages: cannot write %s%s\n", folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}
