/*
 * Builds a synthetic grayscale page from a kind, a size and a seed. makePage seeds one Random and
 * passes it by reference through the helpers, so the number and order of draws are part of the
 * result: one extra draw changes what follows it. The form kinds share drawForm, which lays paper,
 * cuts it into cells, tints and letters them and then rules the lines; two of them are compressed
 * afterwards by squeeze. Drawing uses top-down rows, and Page::at turns them into bottom-up
 * storage.
 */
#include "pages.h"

#include <algorithm>

namespace morvane::host {

namespace {

uint8_t clampLevel(int32_t level) {
    return static_cast<uint8_t>(std::min(255, std::max(0, level)));
}

// Darkens a rectangle to at most level, as ink printed over paper or tint.
void darkenRect(Page& page, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t level) {
    // Clips to width, not stride, so ink stays out of the fill bytes; a rectangle wholly outside
    // leaves both loops empty.
    const int32_t x0 = std::max(0, x), x1 = std::min(page.width, x + w);
    const int32_t y0 = std::max(0, y), y1 = std::min(page.height, y + h);
    for (int32_t r = y0; r < y1; ++r)
        for (int32_t c = x0; c < x1; ++c) page.at(c, r) = std::min(page.at(c, r), level);
}

// Paper (or any flat ground) with a little scanner noise, over the whole
// stride so that the fill bytes look like the page.
void paper(Page& page, Random& random, int32_t level, int32_t jitter) {
    for (uint8_t& byte : page.pixels) byte = clampLevel(level + random.range(-jitter, jitter));
}

// Letter-like marks: each glyph is a few bars of a 3 x 2 stroke grid, drawn
// with a soft one-pixel halo as a scanner blurs a stroke's edge.
void drawText(Page& page, Random& random, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              int32_t ink, int32_t ground) {
    const int32_t lineHeight = 13;
    // Glyphs stand on a common bottom edge at base + 10. A 40-row cell gives drawForm's text 34
    // rows, which hold two lines, at offsets 2 and 15.
    for (int32_t base = y0 + 2; base + 10 <= y1; base += lineHeight) {
        int32_t x = x0 + random.range(1, 4);
        // Eight columns cover the widest glyph, 7, plus its halo column on the right.
        while (x + 8 <= x1) {
            if (random.range(0, 5) == 0) {  // a space between words
                x += random.range(4, 7);
                continue;
            }
            const int32_t gw = random.range(4, 7), gh = random.range(7, 10);
            const int32_t thick = random.range(1, 2);
            // Only the low five bits select bars; setting bit 0 forces the left bar, so no glyph
            // comes out blank.
            const uint32_t bars = random.next() | 1u;
            const uint8_t level = clampLevel(ink + random.range(-12, 12));
            const uint8_t halo = clampLevel((ink + ground) / 2);
            const int32_t top = base + 10 - gh;
            struct Bar {
                int32_t x, y, w, h;
            };
            const Bar grid[5] = {{x, top, thick, gh},                // left
                                 {x + gw - thick, top, thick, gh},   // right
                                 {x, top, gw, thick},                // top
                                 {x, top + gh / 2, gw, thick},       // middle
                                 {x, top + gh - thick, gw, thick}};  // bottom
            // Halos may overlap strokes, including those of a neighbour, because darkenRect keeps
            // the darker value.
            for (int32_t i = 0; i < 5; ++i) {
                if ((bars >> i & 1u) == 0) continue;
                const Bar& b = grid[i];
                darkenRect(page, b.x - 1, b.y - 1, b.w + 2, b.h + 2, halo);
            }
            for (int32_t i = 0; i < 5; ++i) {
                if ((bars >> i & 1u) == 0) continue;
                const Bar& b = grid[i];
                darkenRect(page, b.x, b.y, b.w, b.h, level);
            }
            x += gw + random.range(2, 3);
        }
    }
}

// Cut positions for a table across length pixels: 0, a few inner lines, and
// the last pixel, at least minGap apart.
std::vector<int32_t> tableCuts(Random& random, int32_t length, int32_t pitch) {
    std::vector<int32_t> cuts{0};
    // Steps vary by a quarter of the pitch, so 40 gives 30 to 50. Stopping half a pitch before the
    // end avoids a sliver: length 100 with even steps of 40 yields 0, 40 and 98.
    for (int32_t at = pitch + random.range(-pitch / 4, pitch / 4); at < length - pitch / 2;
         at += pitch + random.range(-pitch / 4, pitch / 4))
        cuts.push_back(at);
    // The last cut leaves room for a rule two pixels wide. A length of 2 or less keeps only the
    // cut at 0, and so has no cells.
    if (length - 2 > cuts.back()) cuts.push_back(length - 2);
    return cuts;
}

// tint(cellRow, cellColumn) gives the ground of a cell, 0 for plain paper.
template <typename Tint>
void drawForm(Page& page, Random& random, int32_t paperLevel, int32_t ink, Tint tint) {
    paper(page, random, paperLevel, 5);
    const std::vector<int32_t> rows = tableCuts(random, page.height, 40);
    const std::vector<int32_t> cols = tableCuts(random, page.width, 90);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        for (std::size_t j = 0; j + 1 < cols.size(); ++j) {
            const int32_t x0 = cols[j], x1 = cols[j + 1], y0 = rows[i], y1 = rows[i + 1];
            int32_t ground = paperLevel;
            // Called exactly once per cell, row by row, which a tint with its own generator relies
            // on.
            const int32_t level = tint(static_cast<int32_t>(i), static_cast<int32_t>(j));
            if (level != 0) {
                // The text's halo is mixed from this level, so it must follow the tint: ink 35
                // gives 131 on paper 228 but 115 on tint 196.
                ground = level;
                for (int32_t r = y0; r < y1; ++r)
                    for (int32_t c = x0; c < x1; ++c)
                        page.at(c, r) = clampLevel(level + random.range(-4, 4));
            }
            // The insets keep glyphs and halos off the rules, which cover up to two pixels from
            // each cut.
            drawText(page, random, x0 + 4, y0 + 3, x1 - 3, y1 - 3, ink, ground);
        }
    }
    // The rules last, over tints and text, one or two pixels wide.
    // (Each draw is its own statement: the order in which function arguments
    // are evaluated is unspecified, and the sequence must not depend on it.)
    for (int32_t y : rows) {
        const int32_t thick = random.range(1, 2);
        darkenRect(page, 0, y, page.width, thick, clampLevel(ink + random.range(0, 15)));
    }
    for (int32_t x : cols) {
        const int32_t thick = random.range(1, 2);
        darkenRect(page, x, 0, thick, page.height, clampLevel(ink + random.range(0, 15)));
    }
}

// Maps 0..255 linearly onto low..low + span, fill bytes included. With 138 and 52, paper 228
// becomes 184 and ink 35 becomes 145.
void squeeze(Page& page, int32_t low, int32_t span) {
    for (uint8_t& byte : page.pixels) byte = clampLevel(low + byte * span / 255);
}

}  // namespace

Page::Page(int32_t pageWidth, int32_t pageHeight, uint8_t fill)
    : width(pageWidth),
      stride((pageWidth + 3) / 4 * 4),
      height(pageHeight),
      pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), fill) {}

void Page::fillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t level) {
    // Clips to stride, unlike darkenRect, so a rectangle can run on into the fill bytes.
    const int32_t x0 = std::max(0, x), x1 = std::min(stride, x + w);
    const int32_t y0 = std::max(0, y), y1 = std::min(height, y + h);
    for (int32_t r = y0; r < y1; ++r)
        for (int32_t c = x0; c < x1; ++c) at(c, r) = level;
}

const char* pageKindName(PageKind kind) {
    switch (kind) {
        case PageKind::Form: return "form";
        case PageKind::TintedForm: return "tinted";
        case PageKind::LowContrastForm: return "lowcontrast";
        case PageKind::DarkForm: return "dark";
        case PageKind::Gradient: return "gradient";
        case PageKind::Blobs: return "blobs";
        case PageKind::Noise: return "noise";
        case PageKind::Flat: return "flat";
    }
    return "unknown";
}

Page makePage(PageKind kind, int32_t width, int32_t height, uint64_t seed) {
    Page page(width, height, 255);
    // Adding the kind gives each kind its own sequence for the same seed, so reordering the
    // PageKind values would change the pages. The multiplication wraps modulo 2^64.
    Random random(seed * uint64_t{0x100000001B3} + static_cast<uint64_t>(kind));
    switch (kind) {
        case PageKind::Form:
            drawForm(page, random, 228, 35,
                     [](int32_t row, int32_t) { return row == 0 ? 196 : 0; });
            break;
        case PageKind::TintedForm: {
            const int32_t tints[4] = {168, 184, 199, 211};
            // A separate generator picks the tints, so these choices take no draws from the page's
            // sequence. About one cell in three is shaded.
            Random cells(seed ^ 0x7E57u);
            drawForm(page, random, 232, 30, [&](int32_t, int32_t) {
                return cells.range(0, 2) == 0 ? tints[cells.range(0, 3)] : 0;
            });
            break;
        }
        case PageKind::LowContrastForm:
            drawForm(page, random, 228, 35,
                     [](int32_t row, int32_t) { return row == 0 ? 196 : 0; });
            squeeze(page, 138, 52);
            break;
        case PageKind::DarkForm:
            // Shades diagonal bands of cells, such as (0,1), (1,0) and (2,2).
            drawForm(page, random, 228, 35,
                     [](int32_t row, int32_t col) { return (row + col) % 3 == 1 ? 190 : 0; });
            squeeze(page, 8, 84);
            break;
        case PageKind::Gradient: {
            // The level rises by 84 from left to right and falls by 36 from top to bottom: before
            // noise, 158 to 242 in the top row and 122 to 206 in the bottom one. The max calls
            // prevent division by zero on a one-row page.
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < page.stride; ++x)
                    page.at(x, y) =
                        clampLevel(158 + 84 * x / std::max(1, page.stride - 1) -
                                   36 * y / std::max(1, height - 1) + random.range(-3, 3));
            // The ground of 200 only sets the halo level, 122, across the whole uneven background.
            drawText(page, random, 3, 3, width - 3, height - 3, 45, 200);
            darkenRect(page, 0, height / 3, width, 2, 50);
            darkenRect(page, width * 2 / 3, 0, 2, height, 50);
            break;
        }
        case PageKind::Blobs: {
            paper(page, random, random.range(100, 240), 2);
            // A 200 x 100 page gets 13 rectangles; the cap is reached at 394000 pixels.
            const int32_t count = std::min(200, 3 + width * height / 2000);
            for (int32_t i = 0; i < count; ++i) {
                // Separate statements fix the order of the draws. Corners lie inside the page,
                // which needs width and height of at least 1, and fillRect clips what overhangs.
                const int32_t w = random.range(1, std::max(1, width / 3));
                const int32_t h = random.range(1, std::max(1, height / 3));
                const int32_t x = random.range(0, width - 1);
                const int32_t y = random.range(0, height - 1);
                page.fillRect(x, y, w, h, static_cast<uint8_t>(random.range(0, 255)));
            }
            break;
        }
        case PageKind::Noise:
            for (uint8_t& byte : page.pixels) byte = static_cast<uint8_t>(random.next() >> 24);
            break;
        case PageKind::Flat:
            // The level is drawn once, before the fill, so the fill bytes match the page.
            std::fill(page.pixels.begin(), page.pixels.end(),
                      static_cast<uint8_t>(random.range(0, 255)));
            break;
    }
    return page;
}

}  // namespace morvane::host
