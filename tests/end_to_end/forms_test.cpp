// Whole calls of Table_Bina_Ex on synthetic forms, checked for what a reader
// of the page expects: rules and strokes black, paper and tint white, the
// region's last four rows and columns left white unless an edge mark lies
// there. The forms go through the internal entry with each kernel tier, the
// last case through the exported one; and each is spread over 1, 2, 3 and 8
// threads, where it must give the bytes of the call on one thread; and
// analysed once and rendered at every contrast, each render the export's.
#include "end_to_end/forms.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "end_to_end/prepared_renders.h"
#include "morvane.h"
#include "pipeline/pipeline.h"
#include "support/kernel_tiers.h"
#include "thread_pool.h"

namespace morvane {
namespace {

using testing::Bilevel;
using testing::Form;
using testing::GrayPage;

// Runs the call on the form placed at (x0, y0) of a larger page whose other
// pixels are black, with an output stride 8 bytes wider than needed: through
// Table_Bina_Ex, or with the given kernels through the internal entry.
struct Call {
    Bilevel out;
    int32_t result;
    int32_t extraStride = 8;

    Call(const Form& form, int32_t x0, int32_t y0, int32_t contrast,
         const KernelTable* kernels = nullptr, Executor* executor = nullptr) {
        const int32_t w = form.page.stride, h = form.page.height;
        GrayPage page(w + x0 + 11, h + y0 + 5, 0);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) page.at(c + x0, r + y0) = form.page.at(c, r);
        out = Bilevel(w, h, 0x00);
        out.stride += extraStride;
        out.bytes.assign(testing::extent(int64_t{out.stride} * h), 0x00);
        const auto size = static_cast<uint32_t>(out.bytes.size());
        if (executor != nullptr) {
            // Spread over the executor's threads even though the page is small.
            result = binarizeShared(page.pixels.data(), page.stride, page.height, x0, y0, w, h,
                                    out.bytes.data(), size, out.stride, contrast, *executor,
                                    *kernels, 0);
            return;
        }
        result =
            kernels == nullptr
                ? Table_Bina_Ex(page.pixels.data(), page.stride, page.height, x0, y0, w, h,
                                out.bytes.data(), size, out.stride, contrast)
                : binarizeTraced(page.pixels.data(), page.stride, page.height, x0, y0, w, h,
                                 out.bytes.data(), size, out.stride, contrast, nullptr, *kernels);
    }
};

struct FormCase {
    const char* name;
    Form (*make)();
    int32_t x0, y0, contrast;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class Forms : public ::testing::TestWithParam<std::tuple<FormCase, KernelTier>> {};

TEST_P(Forms, InkBlackPaperAndTintWhite) {
    const FormCase& fc = std::get<0>(GetParam());
    const KernelTier tier = std::get<1>(GetParam());
    const KernelTable* kernels = kernelsFor(tier);
    if (kernels == nullptr) GTEST_SKIP() << testing::missingTier(tier);
    const Form form = fc.make();
    const Call call(form, fc.x0, fc.y0, fc.contrast, kernels);
    ASSERT_EQ(call.result, RESULT_OK);
    const int32_t w = form.page.stride, h = form.page.height;
    int32_t tintChecked = 0;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            if (c >= w - 4 || r >= h - 4) continue;
            if (form.isInk(c, r)) {
                ASSERT_FALSE(call.out.white(c, r)) << "ink at " << c << ", " << r;
            } else if (!form.nearInk(c, r, 2)) {
                ASSERT_TRUE(call.out.white(c, r)) << "paper at " << c << ", " << r;
                for (const testing::Rect& t : form.tint) tintChecked += t.contains(c, r);
            }
        }
        // Nothing marks or thresholds the last three rows and columns, nor
        // the row padding.
        for (int32_t c = w - 3; c < call.out.stride * 8; ++c) ASSERT_TRUE(call.out.white(c, r));
    }
    for (int32_t r = h - 3; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) ASSERT_TRUE(call.out.white(c, r));
    if (!form.tint.empty()) {
        EXPECT_GT(tintChecked, 200);
    }
}

Form plainTable() { return testing::ruledTable(300, 200, 5, 4, false, 1); }
Form tintedHeader() { return testing::ruledTable(300, 200, 5, 4, true, 2); }
Form gradient() { return testing::gradientText(257, 131, 3); }
Form narrowTable() { return testing::ruledTable(61, 230, 6, 1, true, 4); }
Form tallTable() { return testing::ruledTable(180, 610, 12, 3, true, 5); }

const FormCase kFormCases[] = {FormCase{"RuledTable", plainTable, 0, 0, 0},
                               FormCase{"RuledTableInsidePage", plainTable, 13, 7, 0},
                               FormCase{"TintedHeaderRow", tintedHeader, 0, 0, 0},
                               FormCase{"TintedHeaderInsidePage", tintedHeader, 5, 3, 0},
                               FormCase{"TextOnGradient", gradient, 0, 0, 0},
                               FormCase{"TextOnGradientMoreEdges", gradient, 0, 0, 30},
                               FormCase{"NarrowTable", narrowTable, 21, 2, 0},
                               FormCase{"TallTableInsidePage", tallTable, 3, 9, -10}};

INSTANTIATE_TEST_SUITE_P(
    Pages, Forms,
    ::testing::Combine(::testing::ValuesIn(kFormCases), ::testing::ValuesIn(testing::kEveryTier)),
    [](const ::testing::TestParamInfo<std::tuple<FormCase, KernelTier>>& tested) {
        return std::string(std::get<0>(tested.param).name) + "_" +
               testing::tierName(std::get<1>(tested.param));
    });

// Each form spread over 1, 2, 3 and 8 threads (binarizeShared): the bytes
// and result of the call on the caller's thread, with the same kernels.
class SharedForms : public ::testing::TestWithParam<std::tuple<FormCase, int32_t>> {};

TEST_P(SharedForms, EqualTheCallOnOneThread) {
    const FormCase& fc = std::get<0>(GetParam());
    const int32_t threads = std::get<1>(GetParam());
    const Form form = fc.make();
    frontend::ThreadPool pool(threads);
    const Call shared(form, fc.x0, fc.y0, fc.contrast, &selectKernels(), &pool);
    const Call alone(form, fc.x0, fc.y0, fc.contrast, &selectKernels());
    EXPECT_EQ(shared.result, alone.result);
    EXPECT_EQ(shared.out.bytes, alone.out.bytes);
}

INSTANTIATE_TEST_SUITE_P(Pages, SharedForms,
                         ::testing::Combine(::testing::ValuesIn(kFormCases),
                                            ::testing::Values(1, 2, 3, 8)),
                         [](const ::testing::TestParamInfo<std::tuple<FormCase, int32_t>>& tested) {
                             return std::string(std::get<0>(tested.param).name) + "_" +
                                    std::to_string(std::get<1>(tested.param)) + "_threads";
                         });

// Dark content in the region's last eight rows and columns: uniform there,
// so no edge is marked in the last four, and the thresholds never reach them.
TEST(EndToEnd, LastFourRowsAndColumnsAreNeverThresholded) {
    Form form = testing::ruledTable(150, 120, 3, 3, false, 9);
    GrayPage& page = form.page;
    page.fillRect(page.stride - 8, 0, 8, page.height, 10);
    page.fillRect(0, page.height - 8, page.stride, 8, 10);
    const Call call(form, 0, 0, 0);
    ASSERT_EQ(call.result, RESULT_OK);
    const int32_t w = page.stride, h = page.height;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            const bool margin = c >= w - 4 || r >= h - 4;
            const bool dark = c >= w - 8 || r >= h - 8;
            if (!dark) continue;
            // Dark pixels inside the covered area are thresholded black.
            if (r < h - 8 + 3 && c < w - 8 + 3 && (r < h - 8 || c < w - 8)) continue;
            EXPECT_EQ(call.out.white(c, r), margin) << c << ", " << r;
        }
    }
}

// A table with a third of its body cells tinted, each tint of its own from
// 90 to 150: shaded cells that the cell stage accepts, each with a threshold
// of its own, which the block stage reads at every contrast.
Form darkCells() {
    Form form(330, 250);
    const int32_t left = 10, top = 10, rows = 5, columns = 4, cellW = 76, cellH = 44;
    for (int32_t i = 0; i <= rows; ++i)
        form.ink.push_back({left, top + i * cellH, columns * cellW + 2, 2});
    for (int32_t j = 0; j <= columns; ++j)
        form.ink.push_back({left + j * cellW, top, 2, rows * cellH + 2});
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < columns; ++j) {
            if ((i + 2 * j) % 3 == 1)
                form.tint.push_back(
                    {left + j * cellW + 2, top + i * cellH + 2, cellW - 2, cellH - 2});
            testing::addWord(&form, left + j * cellW + 8, top + i * cellH + 17, 4);
        }
    }
    testing::paint(
        &form, [](int32_t) { return 222; }, 110, 30, 8);
    testing::Noise noise(5);
    int32_t k = 0;
    for (const testing::Rect& t : form.tint) {
        const int32_t level = 90 + 15 * (k++ % 5);
        for (int32_t r = t.y; r < t.y + t.h; ++r)
            for (int32_t c = t.x; c < t.x + t.w; ++c)
                if (!form.isInk(c, r))
                    form.page.at(c, r) = static_cast<uint8_t>(level + noise.jitter(3));
    }
    return form;
}

// Each form, placed inside a larger page with an output stride wider than
// needed, analysed once and rendered at every contrast on each route: the
// export's bytes. The last has shaded cells.
class PreparedForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(PreparedForms, EveryContrastRendersTheExportsBytes) {
    const FormCase& fc = GetParam();
    const Form form = fc.make();
    const int32_t w = form.page.stride, h = form.page.height;
    GrayPage page(w + fc.x0 + 11, h + fc.y0 + 5, 0);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) page.at(c + fc.x0, r + fc.y0) = form.page.at(c, r);
    const int32_t cells = testing::expectRendersEqualExport(
        {&page, fc.x0, fc.y0, w, h, (w + 31) / 32 * 4 + 8}, testing::everyContrast());
    if (fc.make == darkCells) {
        EXPECT_GE(cells, 2);
    }
}

std::vector<FormCase> preparedFormCases() {
    std::vector<FormCase> cases(std::begin(kFormCases), std::end(kFormCases));
    cases.push_back({"DarkCellsInsidePage", darkCells, 7, 4, 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pages, PreparedForms, ::testing::ValuesIn(preparedFormCases()),
                         [](const ::testing::TestParamInfo<FormCase>& tested) {
                             return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace morvane
