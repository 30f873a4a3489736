// Runs each stage of the pipeline on its own, with the inputs that a traced
// whole call gave it, so that a stage can be timed apart from the others.
#ifndef MORVANE_BENCH_STAGE_RUNNER_H
#define MORVANE_BENCH_STAGE_RUNNER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/kernel_table.h"
#include "common/types.h"
#include "pipeline/observer.h"
#include "pixel/surface.h"
#include "synthetic_page.h"

namespace morvane::bench {

// Everything a traced call of the whole page saw, stage by stage.
struct PageTrace {
    int32_t result = 0;
    HistogramCount histogram[kGrayLevels] = {};
    HistogramCount pixelCount = 0;
    int32_t histogramType = 1;
    ModeRecord modes[kModeTableSize] = {};
    int32_t modeCount = 0;  // as the mode stage found it
    int32_t rules[kRulePositionCount] = {};
    int32_t rowCutCount = 0;
    int32_t colCutCount = 0;
    int32_t backgroundFound = 0;
    ModeRecord backgroundMode = {};
    int32_t modeCountAfterBackground = 0;
    std::vector<CellRecord> cells;
    ThresholdTrace thresholds = {};
    int32_t blockColumns = 0;
    std::vector<std::vector<BlockStats>> blockRows;  // final, top row first
};

// A 1-bit output for the whole page, white: the tests' result type.
using Bitmap = testing::Bilevel;

PageTrace tracePage(const GrayImage& page, int32_t contrast = 0);

// One stage, ready to run again and again on one page. prepare, when set,
// restores what run changes and is not timed; run is the timed work.
struct StageRun {
    std::string name;
    std::function<void()> prepare;
    std::function<void()> run;
};

// The page's stages in pipeline order, followed by the two kernels inside
// the block stage (block measurement and the threshold strips). The returned
// runs refer to page and to state kept in the returned object.
class PageStages {
public:
    PageStages(const GrayImage& page, int32_t contrast = 0);
    PageStages(const PageStages&) = delete;
    PageStages& operator=(const PageStages&) = delete;

    const PageTrace& trace() const { return trace_; }
    const std::vector<StageRun>& stages() const { return stages_; }
    // The whole call, Table_Bina_Ex on the page.
    void runWholeCall();
    // The whole call through the internal entry with one tier's kernels.
    void runWholeCallWith(const KernelTable& kernels);
    // Names of the stages whose times add up to a whole call (the two inner
    // kernels are part of the block stage and are left out).
    static bool partOfCall(const std::string& name);

private:
    const GrayImage& page_;
    int32_t contrast_;
    PageTrace trace_;
    Bitmap output_;
    Bitmap marked_;  // the output as edge marking leaves it
    std::vector<SurfaceValue> surface_;
    std::vector<BlockStats> scratchRow_;
    std::vector<StageRun> stages_;
};

}  // namespace morvane::bench

#endif
