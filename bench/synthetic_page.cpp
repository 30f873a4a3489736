/*
 * Draws reproducible grey test pages that look like forms, and supplies the page sizes and a PGM
 * writer to go with them. makeFormPage lays down the paper, then title lines, a ruled table and
 * footer text, moving y down the page as it goes. Shapes reach the pixels through Canvas, which
 * clips them, while one Random feeds noise, glyph choice and spacing. Because that sequence is
 * shared, one extra or missing draw changes what is random after it.
 */
#include "synthetic_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvane::bench {
namespace {

// Small deterministic generator (xorshift32): the pages must not depend on
// the standard library's distributions, which differ between vendors.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
        // A zero state would stay zero through every shift and xor, and the generator would return
        // nothing but zeros.
        if (state_ == 0) state_ = 1;
    }
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform in lo ... hi, both included.
    int32_t range(int32_t lo, int32_t hi) {
        // The remainder is shifted up by lo: range(-8, 8) takes next() % 17, which is 0 to 16, and
        // returns -8 to 8. hi must not be below lo. One number is used up even when both are
        // equal.
        return lo + static_cast<int32_t>(next() % static_cast<uint32_t>(hi - lo + 1));
    }
    // With 80, the values 0 to 79 out of 0 to 99 count as a hit; 0 never hits and 100 always does.
    bool chance(int32_t percent) { return range(0, 99) < percent; }

private:
    uint32_t state_;
};

// Saturates before the narrowing cast, which would otherwise wrap: 20 - 24 becomes 0, not 252.
uint8_t clampLevel(int32_t v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// Draws rectangles on a page it does not own, so the page must outlive it. Each drawing method
// clips first, and callers may pass rectangles that lie partly or wholly outside.
class Canvas {
public:
    explicit Canvas(GrayImage* page) : page_(page) {}

    // Makes the rectangle at most `level` dark (ink over paper keeps the darker).
    void ink(int32_t x, int32_t y, int32_t w, int32_t h, int32_t level) {
        clip(&x, &y, &w, &h);
        for (int32_t r = y; r < y + h; ++r) {
            uint8_t* row = page_->row(r);
            for (int32_t c = x; c < x + w; ++c)
                row[c] = std::min<uint8_t>(row[c], clampLevel(level));
        }
    }
    // Darkens the rectangle by `amount`, keeping the paper's noise and lighting.
    void tint(int32_t x, int32_t y, int32_t w, int32_t h, int32_t amount) {
        clip(&x, &y, &w, &h);
        for (int32_t r = y; r < y + h; ++r) {
            uint8_t* row = page_->row(r);
            // The header's 200 turns paper of 244 into 44. Unlike ink, this adds up when
            // rectangles overlap.
            for (int32_t c = x; c < x + w; ++c) row[c] = clampLevel(row[c] - amount);
        }
    }
    // Makes the rectangle at least `level` bright (light print on a dark fill).
    void lighten(int32_t x, int32_t y, int32_t w, int32_t h, int32_t level) {
        clip(&x, &y, &w, &h);
        for (int32_t r = y; r < y + h; ++r) {
            uint8_t* row = page_->row(r);
            for (int32_t c = x; c < x + w; ++c)
                row[c] = std::max<uint8_t>(row[c], clampLevel(level));
        }
    }
    // A stroke with a one-pixel soft edge, as a scanner renders printed ink.
    // Levels above 128 are light print on a dark fill.
    void stroke(int32_t x, int32_t y, int32_t w, int32_t h, int32_t level) {
        // The edge level lies halfway to the assumed surroundings: ink of 35 gets (35 + 255) / 2 =
        // 145, light print of 215 gets (215 + 40) / 2 = 127. As ink keeps the darker value and
        // lighten the brighter one, a soft edge cannot wash out a stroke already drawn next to it.
        if (level > 128) {
            lighten(x - 1, y - 1, w + 2, h + 2, (level + 40) / 2);
            lighten(x, y, w, h, level);
            return;
        }
        ink(x - 1, y - 1, w + 2, h + 2, (level + 255) / 2);
        ink(x, y, w, h, level);
    }

private:
    void clip(int32_t* x, int32_t* y, int32_t* w, int32_t* h) const {
        const int32_t x0 = std::max(*x, 0), y0 = std::max(*y, 0);
        // The far edges are worked out before x and y are overwritten. A rectangle at x = -1 with
        // width 5 becomes x = 0 with width 4; one wholly outside ends with width or height 0, and
        // the drawing loops do nothing.
        const int32_t x1 = std::min(*x + *w, page_->stride), y1 = std::min(*y + *h, page_->height);
        *x = x0;
        *y = y0;
        *w = std::max(0, x1 - x0);
        *h = std::max(0, y1 - y0);
    }
    GrayImage* page_;
};

// One glyph-like shape of 3-pixel strokes in a box of width w and height h.
void drawGlyph(Canvas* canvas, Random* random, int32_t x, int32_t y, int32_t w, int32_t h,
               int32_t thickness, int32_t level) {
    const int32_t t = thickness;
    // Takes one random number per glyph. The shapes that start at h / 3 are the low letters: at h
    // = 26 they begin 8 rows down and are 18 high, so they share the baseline of the tall ones.
    switch (random->range(0, 6)) {
        case 0:  // l
            canvas->stroke(x + w / 2 - t / 2, y, t, h, level);
            break;
        case 1:  // o
            canvas->stroke(x, y + h / 3, t, h - h / 3, level);
            canvas->stroke(x + w - t, y + h / 3, t, h - h / 3, level);
            canvas->stroke(x, y + h / 3, w, t, level);
            canvas->stroke(x, y + h - t, w, t, level);
            break;
        case 2:  // n
            canvas->stroke(x, y + h / 3, t, h - h / 3, level);
            canvas->stroke(x + w - t, y + h / 3, t, h - h / 3, level);
            canvas->stroke(x, y + h / 3, w, t, level);
            break;
        case 3:  // E
            canvas->stroke(x, y, t, h, level);
            canvas->stroke(x, y, w, t, level);
            canvas->stroke(x, y + h / 2, w - 2, t, level);
            canvas->stroke(x, y + h - t, w, t, level);
            break;
        case 4:  // T
            canvas->stroke(x, y, w, t, level);
            canvas->stroke(x + w / 2 - t / 2, y, t, h, level);
            break;
        case 5:  // c
            canvas->stroke(x, y + h / 3, t, h - h / 3, level);
            canvas->stroke(x, y + h / 3, w, t, level);
            canvas->stroke(x, y + h - t, w, t, level);
            break;
        default:  // digit-like: a box with a bar
            canvas->stroke(x, y, w, t, level);
            canvas->stroke(x + w - t, y, t, h, level);
            canvas->stroke(x, y + h / 2, w, t, level);
            break;
    }
}

// Words along one line from x to maxX; returns nothing, stops at maxX.
void drawTextLine(Canvas* canvas, Random* random, int32_t x, int32_t maxX, int32_t top,
                  int32_t glyphHeight, int32_t thickness, int32_t level, int32_t maxWords) {
    for (int32_t word = 0; word < maxWords; ++word) {
        const int32_t letters = random->range(2, 9);
        for (int32_t i = 0; i < letters; ++i) {
            const int32_t w = random->range(glyphHeight / 2, glyphHeight * 2 / 3);
            // The width is drawn before this test, so how many random numbers a line uses depends
            // on the room it has. Changing a column width therefore changes the text that follows
            // too.
            if (x + w > maxX) return;
            // The jitter leaves dark print at 27 to 53 and light print at 207 to 223 for the
            // levels makeFormPage uses, well clear of the 128 at which stroke changes sides.
            drawGlyph(canvas, random, x, top, w, glyphHeight, thickness,
                      level + random->range(-8, 8));
            // A gap of at least 3 leaves one untouched pixel between the soft edges of two
            // neighbouring glyphs.
            x += w + random->range(3, 6);
        }
        x += glyphHeight / 2 + random->range(0, 8);
    }
}

}  // namespace

// Builds the page in layers, and the same arguments give the same pixels. Sizes below 5 are raised
// to 5, which still leaves one row after the 4 that PageStages takes off. On scanned paper each
// pixel uses a random number, so the text depends on the page size as well as the seed.
GrayImage makeFormPage(int32_t width, int32_t height, uint32_t seed, Paper paper) {
    // Flat paper is one level; scanned paper is a little darker towards the
    // right and the bottom, with noise.
    GrayImage page(std::max(width, 5), std::max(height, 5), paper == Paper::flat ? 244 : 0);
    Random random(seed);
    for (int32_t y = 0; y < page.height && paper == Paper::scanned; ++y) {
        uint8_t* row = page.row(y);
        const int32_t shade = 244 - static_cast<int32_t>(int64_t{8} * y / page.height);
        for (int32_t x = 0; x < page.stride; ++x) {
            // The top left corner comes out at 241 to 247. At the bottom right of a large page,
            // shade is 237 and lighting 232, so with noise 229 to 235.
            const int32_t lighting = shade - static_cast<int32_t>(int64_t{6} * x / page.stride);
            row[x] = clampLevel(lighting + static_cast<int32_t>(random.next() % 7) - 3);
        }
    }

    Canvas canvas(&page);
    const int32_t margin = std::max(8, std::min(150, page.stride / 16));
    const int32_t right = page.stride - margin;
    const int32_t bottom = page.height - margin;

    // Title lines above the table.
    int32_t y = margin;
    // y moves on only past lines that were drawn, so the table or footer starts right below the
    // last title that fitted.
    for (int32_t line = 0; line < 3 && y + 40 < bottom; ++line, y += 52) {
        drawTextLine(&canvas, &random, margin, right, y, line == 0 ? 36 : 28, line == 0 ? 5 : 3, 35,
                     line == 0 ? 4 : 12);
    }

    // The table: a thick border, a tinted header row, one tinted column,
    // thin inner rules, a thicker rule every fifth row.
    const int32_t tableTop = y + 20;
    const int32_t tableBottom = bottom - std::min(160, page.height / 10);
    // Small pages get no table. At 64 by 64 the margin is 8, one title leaves y at 60, and
    // tableTop 80 lies below tableBottom 50.
    if (tableBottom - tableTop > 200 && right - margin > 200) {
        static constexpr int32_t kColumnWidths[] = {420, 260, 300, 220, 340, 280};
        std::vector<int32_t> columns = {margin};
        for (int32_t i = 0;; ++i) {
            const int32_t next = columns.back() + kColumnWidths[i % 6];
            // Stopping here keeps the last column at least 120 wide. With margin 150 and right
            // 2330, the columns start at 150, 570, 830, 1130, 1350, 1690 and 1970; the next, 2390,
            // is past 2210.
            if (next > right - 120) break;
            columns.push_back(next);
        }
        columns.push_back(right);
        // A table height above 200 guarantees the header of 90 and at least one row of 66, so
        // rows[1] and a body row exist.
        std::vector<int32_t> rows = {tableTop, tableTop + 90};
        while (rows.back() + 66 <= tableBottom) rows.push_back(rows.back() + 66);

        const int32_t headerBottom = rows[1];
        // Tints must come before the text: taking 200 off afterwards would turn light header print
        // of 215 into 15.
        canvas.tint(margin, tableTop, right - margin, headerBottom - tableTop, 200);
        if (columns.size() > 3) {
            canvas.tint(columns[1], headerBottom, columns[2] - columns[1],
                        rows.back() - headerBottom, 24);
        }
        for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
            for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
                const bool header = r == 0;
                // Header cells are always filled and skip the random draw.
                if (!header && !random.chance(80)) continue;
                const int32_t glyph = header ? 32 : 26;
                // Centres the glyphs between the rules: (66 - 26) / 2 = 20 rows down in a body
                // row, (90 - 32) / 2 = 29 in the header.
                const int32_t top = rows[r] + (rows[r + 1] - rows[r] - glyph) / 2;
                drawTextLine(&canvas, &random, columns[c] + 14, columns[c + 1] - 14, top, glyph,
                             header ? 4 : 3, header ? 215 : 40, header ? 2 : random.range(1, 4));
            }
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const bool thick = r == 0 || r == 1 || r + 1 == rows.size() || r % 5 == 0;
            // A thick rule covers rows[r] - 2 to rows[r] + 2, a thin one the two rows ending at
            // rows[r]. Where rules cross, ink keeps the darker level.
            canvas.ink(margin, rows[r] - (thick ? 2 : 1), right - margin, thick ? 5 : 2,
                       thick ? 25 : 50);
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const bool thick = c == 0 || c + 1 == columns.size();
            canvas.ink(columns[c] - (thick ? 2 : 1), tableTop, thick ? 5 : 2,
                       rows.back() - tableTop, thick ? 25 : 50);
        }
        y = rows.back() + 30;
    }

    // Footer text below the table.
    for (; y + 40 < bottom; y += 44) {
        drawTextLine(&canvas, &random, margin, right, y, 24, 3, 45, 14);
    }
    return page;
}

GrayImage makeFormPageMegapixels(double megapixels, uint32_t seed) {
    const double aspect = static_cast<double>(kA4Height) / kA4Width;
    // Solves width * (width * aspect) = pixels: 1 megapixel at an aspect of 1.414 gives 841 by
    // 1189. megapixels must not be negative.
    const int32_t width = static_cast<int32_t>(std::lround(std::sqrt(megapixels * 1e6 / aspect)));
    return makeFormPage(width, static_cast<int32_t>(std::lround(width * aspect)), seed);
}

std::vector<PageSize> sweepSizes() {
    std::vector<PageSize> sizes;
    const double aspect = static_cast<double>(kA4Height) / kA4Width;
    // The 0.0 marks the place of the exact A4 size, which the benchmark recognises by comparing
    // both dimensions. The smallest page has to stay first, since a smoke run keeps only that
    // entry.
    for (double mp : {0.5, 1.0, 2.0, 4.0, 0.0, 16.0, 25.0, 35.0, 50.0, 70.0, 100.0}) {
        if (mp == 0.0) {
            sizes.push_back({kA4Width, kA4Height});
            continue;
        }
        const int32_t w = static_cast<int32_t>(std::lround(std::sqrt(mp * 1e6 / aspect)));
        // Rounds the width up to a multiple of 4, as Table_Bina_Ex needs for its stride: 841
        // becomes 844. The height still follows from the unrounded width.
        sizes.push_back({(w + 3) / 4 * 4, static_cast<int32_t>(std::lround(w * aspect))});
    }
    return sizes;
}

std::string sizeName(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool writePgm(const GrayImage& page, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fprintf(file, "P5\n%d %d\n255\n", page.stride, page.height) > 0;
    for (int32_t y = 0; ok && y < page.height; ++y) {
        ok = std::fwrite(page.row(y), 1, static_cast<std::size_t>(page.stride), file) ==
             static_cast<std::size_t>(page.stride);
    }
    // fclose comes first in the condition so that the file is closed even after a failed write.
    // Its result matters too, because buffered data may fail to reach the disk only at this point.
    // A failure leaves the partial file behind.
    return std::fclose(file) == 0 && ok;
}

}  // namespace morvane::bench
