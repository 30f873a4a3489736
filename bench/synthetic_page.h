// Deterministic synthetic form pages for the benchmarks: paper with uneven
// lighting and noise, a ruled table with thin and thick rules, a tinted
// header row and a tinted column, and text-like strokes in and around the
// table. The content is drawn at a fixed 300 dpi scale, so a larger page holds
// more table rows, columns and words, and every megapixel looks alike.
#ifndef MORVANE_BENCH_SYNTHETIC_PAGE_H
#define MORVANE_BENCH_SYNTHETIC_PAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "support/pages.h"

namespace morvane::bench {

// An 8-bit page stored bottom-up, its width (stride) a multiple of 4, as
// Table_Bina_Ex takes it: the tests' page type.
using GrayImage = testing::GrayPage;

// scanned: paper with uneven light and noise on every pixel, as a scanner
// gives it. flat: one paper level and sharp ink, as a page rendered from a
// digital original (long runs of one level).
enum class Paper { scanned, flat };

// width is rounded up to a multiple of 4 (the page's stride). The same
// arguments give the same page on every machine.
GrayImage makeFormPage(int32_t width, int32_t height, uint32_t seed = 1,
                       Paper paper = Paper::scanned);

// A page of about megapixels million pixels with the A4 aspect ratio.
GrayImage makeFormPageMegapixels(double megapixels, uint32_t seed = 1);

// The reference page: A4 at 300 dpi.
constexpr int32_t kA4Width = 2480;
constexpr int32_t kA4Height = 3508;

// The page sizes of the scaling sweep, smallest first, A4 among them.
struct PageSize {
    int32_t width;
    int32_t height;
};
std::vector<PageSize> sweepSizes();

std::string sizeName(int32_t width, int32_t height);

// Writes the page as a binary PGM (top row first); false on any I/O error.
bool writePgm(const GrayImage& page, const std::string& path);

}  // namespace morvane::bench

#endif
