/*
 * Checks which result code each bad argument gets and that a refused call leaves the output memory
 * as it was. One table drives both tests: a row is a valid set of arguments with a few fields
 * changed, plus the expected code. The parameterized test passes every row straight to
 * validateArguments, while the second test runs the refused rows of modest size through
 * Table_Bina_Ex on a guarded buffer. A new refused row can therefore reach the exported function
 * as well.
 */
#include "pipeline/validate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "morvane.h"

namespace morvane {
namespace {

// One call's eleven arguments, starting from a valid 40 x 30 region of a
// 64 x 50 image.
struct Args {
    bool imageNull = false;
    int32_t imageStride = 64;
    int32_t imageHeight = 50;
    int32_t regionX = 4;
    int32_t regionY = 6;
    int32_t regionWidth = 40;
    int32_t regionHeight = 30;
    bool outputNull = false;
    // Wider than the 32-bit size the call takes, so -1 cannot be mistaken for a real size; 0 is a
    // real one and is passed on as it is.
    int64_t outputSize = -1;  // -1: outputStride x regionHeight
    // 40 pixels take two groups of 32, so 8 bytes a row and 8 x 30 = 240 in all.
    int32_t outputStride = 8;
    int32_t contrast = 0;
};

struct Case {
    // Also the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    Args args;
    int32_t expected;
};

// Edits a fresh valid set, so a case differs from it only in the fields its lambda sets. The
// lambdas capture nothing, which lets them convert to a plain function pointer.
Args with(void (*edit)(Args&)) {
    Args a;
    edit(a);
    return a;
}

// Limits are tried from both sides: with width 40, x = 24 ends at column 64 and passes, while x =
// 25 ends at 65 and is refused.
const Case kCases[] = {
    {"valid", Args{}, RESULT_OK},
    {"null_image", with([](Args& a) { a.imageNull = true; }), RESULT_BAD_ARGUMENT},
    {"stride_zero", with([](Args& a) { a.imageStride = 0; }), RESULT_BAD_ARGUMENT},
    {"stride_negative", with([](Args& a) { a.imageStride = -64; }), RESULT_BAD_ARGUMENT},
    {"stride_6_region_fits", with([](Args& a) {
         // Columns 0 to 4 lie inside a stride of 6 and width 5 is allowed, so only the stride
         // itself can cause the refusal.
         a.imageStride = 6;
         a.regionX = 0;
         a.regionWidth = 5;
     }),
     RESULT_BAD_ARGUMENT},
    {"height_zero", with([](Args& a) { a.imageHeight = 0; }), RESULT_BAD_ARGUMENT},
    {"x_negative", with([](Args& a) { a.regionX = -1; }), RESULT_BAD_ARGUMENT},
    {"y_negative", with([](Args& a) { a.regionY = -1; }), RESULT_BAD_ARGUMENT},
    {"x_at_stride", with([](Args& a) { a.regionX = 64; }), RESULT_BAD_ARGUMENT},
    {"y_at_height", with([](Args& a) { a.regionY = 50; }), RESULT_BAD_ARGUMENT},
    {"smallest_5x5", with([](Args& a) {
         a.regionWidth = 5;
         a.regionHeight = 5;
         a.outputStride = 4;
     }),
     RESULT_OK},
    {"width_4", with([](Args& a) { a.regionWidth = 4; }), RESULT_BAD_ARGUMENT},
    {"height_4", with([](Args& a) { a.regionHeight = 4; }), RESULT_BAD_ARGUMENT},
    {"touches_right_edge", with([](Args& a) { a.regionX = 24; }), RESULT_OK},
    {"one_column_past_right", with([](Args& a) { a.regionX = 25; }), RESULT_BAD_ARGUMENT},
    {"touches_bottom_edge", with([](Args& a) { a.regionY = 20; }), RESULT_OK},
    {"one_row_past_bottom", with([](Args& a) { a.regionY = 21; }), RESULT_BAD_ARGUMENT},
    {"contrast_50", with([](Args& a) { a.contrast = 50; }), RESULT_OK},
    {"contrast_minus_50", with([](Args& a) { a.contrast = -50; }), RESULT_OK},
    {"contrast_51", with([](Args& a) { a.contrast = 51; }), RESULT_BAD_ARGUMENT},
    {"contrast_minus_51", with([](Args& a) { a.contrast = -51; }), RESULT_BAD_ARGUMENT},
    {"null_output", with([](Args& a) { a.outputNull = true; }), RESULT_BAD_OUTPUT},
    {"null_output_and_negative_x", with([](Args& a) {
         // Either fault alone gives a different code, so the expected one shows that the region is
         // checked before the output pointer.
         a.outputNull = true;
         a.regionX = -1;
     }),
     RESULT_BAD_ARGUMENT},
    {"output_stride_zero", with([](Args& a) { a.outputStride = 0; }), RESULT_BAD_OUTPUT},
    {"output_stride_not_multiple_of_4", with([](Args& a) { a.outputStride = 6; }),
     RESULT_BAD_OUTPUT},
    {"width_32_stride_4", with([](Args& a) {
         a.regionWidth = 32;
         a.outputStride = 4;
     }),
     RESULT_OK},
    {"width_33_stride_4", with([](Args& a) {
         a.regionWidth = 33;
         a.outputStride = 4;
     }),
     RESULT_BAD_OUTPUT},
    {"width_33_stride_8", with([](Args& a) {
         a.regionWidth = 33;
         a.outputStride = 8;
     }),
     RESULT_OK},
    // Four bytes for every 32 pixels: 128 pixels need 16, 12 is short.
    {"width_128_stride_12", with([](Args& a) {
         // The image is widened too, or the region would be refused as a bad argument before the
         // output stride counts.
         a.imageStride = 128;
         a.regionX = 0;
         a.regionWidth = 128;
         a.outputStride = 12;
     }),
     RESULT_BAD_OUTPUT},
    {"width_128_stride_16", with([](Args& a) {
         a.imageStride = 128;
         a.regionX = 0;
         a.regionWidth = 128;
         a.outputStride = 16;
     }),
     RESULT_OK},
    {"size_one_more", with([](Args& a) { a.outputSize = 8 * 30 + 1; }), RESULT_BAD_OUTPUT},
    {"size_one_less", with([](Args& a) { a.outputSize = 8 * 30 - 1; }), RESULT_BAD_OUTPUT},
    // 2^30 x 4 wraps to 0 in 32 bits: a zero-byte buffer must not pass.
    {"size_product_wraps", with([](Args& a) {
         a.outputStride = 1 << 30;
         a.regionHeight = 4 + 1;
         a.outputSize = 0;
     }),
     RESULT_BAD_OUTPUT},
    {"size_product_wraps_to_small", with([](Args& a) {
         // 2^18 rows of 2^14 bytes make 2^32, which is 0 in 32 bits and would equal the size
         // given. The image is made 2^20 rows high so that the region fits and the size check is
         // reached.
         a.imageHeight = 1 << 20;
         a.regionY = 0;
         a.regionHeight = 1 << 18;
         a.outputStride = 1 << 14;
         a.outputSize = 0;
     }),
     RESULT_BAD_OUTPUT},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then show the name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ValidateArguments : public ::testing::TestWithParam<Case> {};

TEST_P(ValidateArguments, FirstFailingCheckDecides) {
    const Args& a = GetParam().args;
    // One byte serves for each buffer, whatever size the case claims, so this test relies on the
    // pointers being compared with null and never read or written through.
    const uint8_t pixel = 0;
    uint8_t out = 0;
    const int64_t size =
        a.outputSize >= 0 ? a.outputSize : static_cast<int64_t>(a.outputStride) * a.regionHeight;
    EXPECT_EQ(
        validateArguments(a.imageNull ? nullptr : &pixel, a.imageStride, a.imageHeight, a.regionX,
                          a.regionY, a.regionWidth, a.regionHeight, a.outputNull ? nullptr : &out,
                          static_cast<uint32_t>(size), a.outputStride, a.contrast),
        GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Checks, ValidateArguments, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A refused call touches nothing: a guarded buffer holds its pattern
// afterwards, guards included. Only cases whose arguments describe the real
// buffers are run through the exported function.
TEST(TableBinaEx, RefusedCallWritesNothing) {
    std::vector<uint8_t> image(64 * 50, 128);
    for (const Case& c : kCases) {
        const Args& a = c.args;
        // The stride and height limits leave out the two cases whose products wrap.
        if (c.expected == RESULT_OK || a.outputStride > 64 || a.regionHeight > 50) continue;
        const int64_t size = a.outputSize >= 0
                                 ? a.outputSize
                                 : static_cast<int64_t>(a.outputStride) * a.regionHeight;
        // 32 guard bytes lie on each side of the output: for a size of 240 the buffer has 304
        // bytes and the output takes 32 to 271.
        std::vector<uint8_t> buffer(static_cast<std::size_t>(size) + 64, 0x5A);
        const std::vector<uint8_t> before = buffer;
        const int32_t result = Table_Bina_Ex(
            a.imageNull ? nullptr : image.data(), a.imageStride, a.imageHeight, a.regionX,
            a.regionY, a.regionWidth, a.regionHeight, a.outputNull ? nullptr : buffer.data() + 32,
            static_cast<uint32_t>(size), a.outputStride, a.contrast);
        EXPECT_EQ(result, c.expected) << c.name;
        // Comparing the whole buffer covers the output and both guards, and also holds when the
        // call was given a null output.
        EXPECT_EQ(buffer, before) << c.name;
    }
}

}  // namespace
}  // namespace morvane
