/*
 * Builds the two lists of Table_Bina_Ex calls that the host runs: argument checks with the result
 * each must give, and binarizations of generated pages. argumentCases() copies one accepted call
 * and lets a small lambda alter it, so a case shows just what differs from that call. imageCases()
 * joins a hand-written table with calls drawn from a generator of fixed seed. Both build a fresh
 * vector from constants and locals, so repeated calls give the same cases in the same order. That
 * order matters: the host puts each position into its output file name and matches repeated runs
 * to earlier outputs by index.
 */
#include "cases.h"

#include <limits>

#include "morvane.h"

namespace morvane::host {

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The valid call every argument case starts from: region (2, 3) 20 x 16 of
// the 48 x 40 page, a 4-byte output stride.
ArgumentCase valid(const char* name) {
    // The values follow the field order of ArgumentCase, so reordering that struct would silently
    // shift them. The output size of 64 is 4 bytes per row times 16 rows; a variant that changes
    // either factor and should still be accepted must set outputSize again.
    return {name, false, kArgumentPageWidth, kArgumentPageHeight, 2, 3, 20, 16, false, 64,
            4,    0,     RESULT_OK};
}

// Change is a callable taking ArgumentCase&, here a lambda that edits the copy in place.
template <typename Change>
ArgumentCase variant(const char* name, int32_t expected, Change change) {
    ArgumentCase c = valid(name);
    change(c);
    // Set after the change has run, so the expected argument wins over anything the lambda might
    // write to this field.
    c.expected = expected;
    return c;
}

}  // namespace

// For a case to test one rule, the rest of the call must stay acceptable. Source faults are
// reported first, so a BAD_ARG case may leave the output size mismatched, but a BAD_OUT case needs
// a valid source and region. An OK case needs outputSize equal to outputStride times regionHeight,
// and at most 4096, the most the host allocates for these calls. The edge cases sit one apart: x
// 28 + width 20 = 48 fits the stride, 29 + 20 = 49 does not.
std::vector<ArgumentCase> argumentCases() {
    constexpr int32_t BAD_ARG = RESULT_BAD_ARGUMENT;
    constexpr int32_t BAD_OUT = RESULT_BAD_OUTPUT;
    constexpr int32_t OK = RESULT_OK;
    return {
        valid("valid"),
        // The source: pointer, stride, height.
        variant("image-null", BAD_ARG, [](ArgumentCase& c) { c.nullImage = true; }),
        variant("stride-zero", BAD_ARG, [](ArgumentCase& c) { c.imageStride = 0; }),
        variant("stride-negative", BAD_ARG, [](ArgumentCase& c) { c.imageStride = -48; }),
        variant("stride-int-min", BAD_ARG, [](ArgumentCase& c) { c.imageStride = kMin; }),
        variant("stride-6-region-fits", BAD_ARG,
                [](ArgumentCase& c) {
                    // The 5 x 5 region fits in 6-byte rows and 4 x 5 = 20 matches the output size,
                    // which leaves the stride, not a multiple of 4, as the reason to refuse.
                    c.imageStride = 6;
                    c.regionX = 0;
                    c.regionY = 0;
                    c.regionWidth = 5;
                    c.regionHeight = 5;
                    c.outputSize = 20;
                }),
        variant("stride-narrower-than-page", OK,
                [](ArgumentCase& c) {
                    // The stride need not match the generated page: 32 x 40 = 1280 bytes are read
                    // from a buffer of at least 48 x 40 = 1920.
                    c.imageStride = 32;
                    c.regionX = 0;
                    c.regionY = 0;
                    c.regionWidth = 32;
                    c.regionHeight = kArgumentPageHeight;
                    c.outputSize = 4 * kArgumentPageHeight;
                }),
        variant("height-zero", BAD_ARG, [](ArgumentCase& c) { c.imageHeight = 0; }),
        variant("height-negative", BAD_ARG, [](ArgumentCase& c) { c.imageHeight = -1; }),
        // The region: origin, size, fit.
        variant("region-x-negative", BAD_ARG, [](ArgumentCase& c) { c.regionX = -1; }),
        variant("region-y-negative", BAD_ARG, [](ArgumentCase& c) { c.regionY = -1; }),
        variant("region-x-at-stride", BAD_ARG, [](ArgumentCase& c) { c.regionX = 48; }),
        variant("region-y-at-height", BAD_ARG, [](ArgumentCase& c) { c.regionY = 40; }),
        variant("width-4", BAD_ARG, [](ArgumentCase& c) { c.regionWidth = 4; }),
        variant("height-4", BAD_ARG,
                [](ArgumentCase& c) {
                    c.regionHeight = 4;
                    // 4 bytes x 4 rows, kept exact so that the height alone is at fault.
                    c.outputSize = 16;
                }),
        variant("region-5x5", OK,
                [](ArgumentCase& c) {
                    // The smallest accepted region, one more each way than the refused width-4 and
                    // height-4; its output is 4 x 5 = 20 bytes.
                    c.regionX = 0;
                    c.regionY = 0;
                    c.regionWidth = 5;
                    c.regionHeight = 5;
                    c.outputSize = 20;
                }),
        variant("right-edge-fits", OK, [](ArgumentCase& c) { c.regionX = 28; }),
        variant("right-edge-one-over", BAD_ARG, [](ArgumentCase& c) { c.regionX = 29; }),
        variant("bottom-edge-fits", OK, [](ArgumentCase& c) { c.regionY = 24; }),
        variant("bottom-edge-one-over", BAD_ARG, [](ArgumentCase& c) { c.regionY = 25; }),
        variant("width-int-max", BAD_ARG,
                [](ArgumentCase& c) {
                    // 8 + 2147483647 does not fit in int32_t. A fit test that added in 32 bits
                    // could wrap to a negative sum, which looks smaller than the stride of 48.
                    c.regionX = 8;
                    c.regionWidth = kMax;
                }),
        variant("height-int-max", BAD_ARG, [](ArgumentCase& c) { c.regionHeight = kMax; }),
        variant("huge-stride-region-past-end", BAD_ARG,
                [](ArgumentCase& c) {
                    // The origin lies 12 bytes before the end of the row, so 16 pixels run 4 past
                    // it. The sum 0x7FFFFFF0 + 16 is 0x80000000, one more than int32_t holds. The
                    // real page is far smaller than this stride claims, so the refusal has to come
                    // before any pixel is read.
                    c.imageStride = 0x7FFFFFFC;
                    c.imageHeight = 8;
                    c.regionX = 0x7FFFFFF0;
                    c.regionY = 0;
                    c.regionWidth = 16;
                    c.regionHeight = 5;
                    c.outputSize = 20;
                }),
        // The contrast.
        variant("contrast-50", OK, [](ArgumentCase& c) { c.contrast = 50; }),
        variant("contrast-minus-50", OK, [](ArgumentCase& c) { c.contrast = -50; }),
        variant("contrast-51", BAD_ARG, [](ArgumentCase& c) { c.contrast = 51; }),
        variant("contrast-minus-51", BAD_ARG, [](ArgumentCase& c) { c.contrast = -51; }),
        variant("contrast-int-min", BAD_ARG, [](ArgumentCase& c) { c.contrast = kMin; }),
        // Every source or region fault is reported before any output fault.
        variant("output-null", BAD_OUT, [](ArgumentCase& c) { c.nullOutput = true; }),
        variant("output-null-and-region-x-negative", BAD_ARG,
                [](ArgumentCase& c) {
                    c.nullOutput = true;
                    c.regionX = -1;
                }),
        variant("output-null-and-contrast-51", BAD_ARG,
                [](ArgumentCase& c) {
                    c.nullOutput = true;
                    c.contrast = 51;
                }),
        variant("output-stride-bad-and-image-null", BAD_ARG,
                [](ArgumentCase& c) {
                    c.nullImage = true;
                    c.outputStride = 6;
                }),
        // The output stride.
        variant("output-stride-zero", BAD_OUT,
                [](ArgumentCase& c) {
                    // 0 x 16 rows is 0, so the size agrees with the stride and only the zero
                    // stride is wrong.
                    c.outputStride = 0;
                    c.outputSize = 0;
                }),
        variant("output-stride-negative", BAD_OUT, [](ArgumentCase& c) { c.outputStride = -4; }),
        variant("output-stride-6", BAD_OUT,
                [](ArgumentCase& c) {
                    // 6 bytes are enough for 20 pixels and 6 x 16 = 96 matches the size; what
                    // fails is the multiple of 4.
                    c.outputStride = 6;
                    c.outputSize = 96;
                }),
        variant("width-32-stride-4", OK, [](ArgumentCase& c) { c.regionWidth = 32; }),
        variant("width-33-stride-4", BAD_OUT, [](ArgumentCase& c) { c.regionWidth = 33; }),
        variant("width-33-stride-8", OK,
                [](ArgumentCase& c) {
                    // The 33rd pixel needs a second 32-bit word: (33 + 31) / 32 * 4 = 8 bytes per
                    // row, and 8 x 16 = 128.
                    c.regionWidth = 33;
                    c.outputStride = 8;
                    c.outputSize = 128;
                }),
        variant("output-stride-wide", OK,
                [](ArgumentCase& c) {
                    // Rows may be longer than the pixels need, here 64 bytes where 4 would do, as
                    // long as the size counts them in full: 64 x 16 = 1024.
                    c.outputStride = 64;
                    c.outputSize = 1024;
                }),
        // The output size is an exact product, computed without wrapping.
        variant("output-size-one-less", BAD_OUT, [](ArgumentCase& c) { c.outputSize = 63; }),
        variant("output-size-one-more", BAD_OUT, [](ArgumentCase& c) { c.outputSize = 65; }),
        variant("output-size-zero", BAD_OUT, [](ArgumentCase& c) { c.outputSize = 0; }),
        variant("output-size-max", BAD_OUT, [](ArgumentCase& c) { c.outputSize = 0xFFFFFFFFu; }),
        // 0x40000000 x 8 is 2^33: 0 in 32 bits.
        variant("output-size-product-wraps-to-0", BAD_OUT,
                [](ArgumentCase& c) {
                    c.outputStride = 0x40000000;
                    c.regionHeight = 8;
                    c.outputSize = 0;
                }),
        // 0x40000004 x 8 is 2^33 + 32: 32 in 32 bits.
        variant("output-size-product-wraps-to-32", BAD_OUT,
                [](ArgumentCase& c) {
                    c.outputStride = 0x40000004;
                    c.regionHeight = 8;
                    c.outputSize = 32;
                }),
        // 0x7FFFFFFC x 16 is 0x7FFFFFFC0: 0xFFFFFFC0 in 32 bits.
        variant("output-size-product-wraps-high", BAD_OUT,
                [](ArgumentCase& c) {
                    c.outputStride = 0x7FFFFFFC;
                    c.outputSize = 0xFFFFFFC0u;
                }),
        // A width near 2^31 needs a stride of 2^28 bytes; (width + 31) in
        // 32 bits would wrap negative and let a 4-byte stride pass.
        variant("huge-width-needs-huge-stride", BAD_OUT,
                [](ArgumentCase& c) {
                    // The region spans the whole claimed row, so the source checks pass, and 4 x 5
                    // = 20 matches the size. That leaves the output stride as the one fault.
                    c.imageStride = 0x7FFFFFFC;
                    c.imageHeight = 8;
                    c.regionX = 0;
                    c.regionY = 0;
                    c.regionWidth = 0x7FFFFFFC;
                    c.regionHeight = 5;
                    c.outputStride = 4;
                    c.outputSize = 20;
                }),
    };
}

// Each case must be a call that succeeds, since the host counts any other result as a failure.
std::vector<ImageCase> imageCases() {
    using K = PageKind;
    // The last number in a row is extraStride, which the host adds to the smallest output stride:
    // 540 pixels need (540 + 31) / 32 * 4 = 68 bytes, and an extra 8 makes 76. Rows that share a
    // page and seed differ in contrast alone.
    std::vector<ImageCase> cases = {
        // A form page as a host scans it, at every kind of contrast.
        {"form-600x400", K::Form, 600, 400, 1, 0, 0, 600, 400, 0, 0},
        {"form-600x400-c50", K::Form, 600, 400, 1, 0, 0, 600, 400, 50, 0},
        {"form-600x400-c-50", K::Form, 600, 400, 1, 0, 0, 600, 400, -50, 0},
        {"form-600x400-c17", K::Form, 600, 400, 1, 0, 0, 600, 400, 17, 0},
        {"form-1200x900", K::Form, 1200, 900, 2, 0, 0, 1200, 900, 0, 0},
        // Regions inside a page: the top rows, the bottom rows, the middle.
        {"tinted-region-middle", K::TintedForm, 640, 480, 3, 20, 30, 600, 400, 0, 0},
        {"tinted-region-top", K::TintedForm, 640, 480, 3, 7, 0, 333, 200, -25, 0},
        {"tinted-region-bottom", K::TintedForm, 640, 480, 3, 100, 280, 540, 200, 25, 8},
        {"lowcontrast-320x240", K::LowContrastForm, 320, 240, 4, 0, 0, 320, 240, 0, 0},
        {"lowcontrast-320x240-c35", K::LowContrastForm, 320, 240, 4, 0, 0, 320, 240, 35, 0},
        {"dark-300x200", K::DarkForm, 300, 200, 5, 0, 0, 300, 200, 0, 0},
        {"dark-300x200-c-40", K::DarkForm, 300, 200, 5, 0, 0, 300, 200, -40, 4},
        {"gradient-500x350", K::Gradient, 500, 350, 6, 0, 0, 500, 350, 0, 0},
        {"gradient-500x350-c-10", K::Gradient, 500, 350, 6, 0, 0, 500, 350, -10, 0},
        {"blobs-257x193", K::Blobs, 257, 193, 7, 0, 0, 257, 193, 0, 0},
        {"flat-64x64", K::Flat, 64, 64, 8, 0, 0, 64, 64, 0, 0},
        // A page 97 wide stored with stride 100: the region takes the fill.
        {"noise-97x61-into-fill", K::Noise, 97, 61, 9, 0, 0, 100, 61, 0, 0},
        // Small and narrow regions: one output word per row, a partial block.
        {"noise-5x5", K::Noise, 5, 5, 10, 0, 0, 5, 5, 0, 0},
        {"flat-5x5", K::Flat, 5, 5, 11, 0, 0, 5, 5, 0, 0},
        {"form-33x7", K::Form, 33, 7, 12, 0, 0, 33, 7, 0, 0},
        {"form-7x300", K::Form, 7, 300, 13, 0, 0, 7, 300, 0, 0},
        {"form-32x32", K::Form, 32, 32, 14, 0, 0, 32, 32, 50, 0},
        {"gradient-65x97-offset", K::Gradient, 80, 120, 15, 9, 11, 65, 97, 5, 0},
    };
    // A few random calls: any kind, size, region, contrast and stride.
    Random random(0x5EEDu);
    // The draws come from one sequence, so adding, removing or reordering a draw changes the cases
    // after it.
    for (int32_t i = 0; i < 16; ++i) {
        // The numeric fields have no default values, so the loop has to set every one before the
        // case is stored.
        ImageCase c;
        c.kind = static_cast<PageKind>(random.range(0, kPageKindCount - 1));
        c.pageWidth = random.range(5, 420);
        c.pageHeight = random.range(5, 320);
        // Starts at 100 to stay clear of the small seeds in the table above.
        c.seed = 100 + static_cast<uint64_t>(i);
        // Rounds the page width up to a multiple of 4, as 97 to 100. It must agree with the stride
        // of the page the host generates, because the region limits below rely on it.
        const int32_t stride = (c.pageWidth + 3) / 4 * 4;
        // The lower limit of 5 is the smallest size the library accepts. The upper one is the
        // stride, not the page width, so a region may reach into the fill bytes.
        c.regionWidth = random.range(5, stride);
        c.regionHeight = random.range(5, c.pageHeight);
        // Drawn after the size, which sets the room left: with stride 100 and width 60, x goes no
        // higher than 40, and 40 + 60 ends exactly at the row's end.
        c.regionX = random.range(0, stride - c.regionWidth);
        c.regionY = random.range(0, c.pageHeight - c.regionHeight);
        c.contrast = random.range(-50, 50);
        // Gives 0, 4 or 8, so the output stride stays a multiple of 4.
        c.extraStride = 4 * random.range(0, 2);
        // The host uses the name in a file name, so it must hold only characters that are valid
        // there.
        c.name = std::string("random-") + std::to_string(i) + "-" + pageKindName(c.kind);
        cases.push_back(c);
    }
    return cases;
}

}  // namespace morvane::host
