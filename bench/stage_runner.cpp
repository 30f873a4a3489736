/*
 * Takes a page through one traced analysis, then builds a list of closures that repeat the
 * separate pipeline stages on the inputs recorded there. tracePage fills a PageTrace from
 * analyzeCall; the PageStages constructor keeps that trace and pushes one StageRun per stage, so
 * the closures can run singly and in any order. Stages that draw share output_, which is why some
 * have a prepare step that must come before each run. The closures hold this and a view of the
 * caller's page, so both must outlive the list.
 */
#include "stage_runner.h"

#include <algorithm>
#include <cstring>

#include "analysis.h"
#include "common/kernel_table.h"
#include "histogram/background.h"
#include "histogram/edge_threshold.h"
#include "histogram/mode_thresholds.h"
#include "histogram/modes.h"
#include "histogram/otsu.h"
#include "histogram/region_histogram.h"
#include "morvane.h"
#include "pipeline/pipeline.h"
#include "pixel/blocks.h"
#include "pixel/edge_marking.h"
#include "pixel/surface.h"
#include "platform/heap.h"
#include "table/rules.h"
#include "table/shaded_cells.h"

namespace morvane::bench {
namespace {

// Keeps results of stages that only return a value from being optimised away.
volatile int64_t resultSink = 0;

}  // namespace

// Runs the whole page through analyzeCall once and copies the results into the fixed arrays the
// stage functions expect. The page's stride is passed as its width too, so any padding columns
// count as pixels. The output bitmap is dropped on return. The result code is stored but not
// checked, so a caller that cares must look at trace.result.
PageTrace tracePage(const GrayImage& page, int32_t contrast) {
    Bitmap output(page.stride, page.height);
    const frontend::PageAnalysis analysis = frontend::analyzeCall(
        page.pixels.data(), page.stride, page.height, 0, 0, page.stride, page.height,
        output.bytes.data(), static_cast<uint32_t>(output.bytes.size()), output.stride, contrast);

    // The stages take the records in the pipeline's own fixed-size forms.
    PageTrace trace;
    trace.result = analysis.result;
    // std::copy takes its length from the source, so the analysis may hold at most kGrayLevels
    // histogram entries and, below, at most kModeTableSize modes. Slots past the copied ones keep
    // PageTrace's initial values.
    std::copy(analysis.histogram.begin(), analysis.histogram.end(), trace.histogram);
    trace.pixelCount = analysis.pixelCount;
    trace.histogramType = analysis.histogramType;
    std::copy(analysis.modes.begin(), analysis.modes.end(), trace.modes);
    trace.modeCount = static_cast<int32_t>(analysis.modes.size());
    // One array carries both kinds of cut: row cuts from index 0, column cuts from kRuleHalf. Row
    // cuts beyond kRuleHalf would be overwritten by the column cuts copied next.
    std::copy(analysis.rowCuts.begin(), analysis.rowCuts.end(), trace.rules);
    std::copy(analysis.colCuts.begin(), analysis.colCuts.end(), trace.rules + kRuleHalf);
    trace.rowCutCount = static_cast<int32_t>(analysis.rowCuts.size());
    trace.colCutCount = static_cast<int32_t>(analysis.colCuts.size());
    trace.backgroundFound = analysis.backgroundFound ? 1 : 0;
    trace.backgroundMode = analysis.backgroundMode;
    // Kept beside modeCount because the stages need different ones: background selection starts
    // from the count before it ran, shaded cells and the base threshold from the count after.
    trace.modeCountAfterBackground = analysis.modeCountAfterBackground;
    trace.cells = analysis.cells;
    trace.thresholds = analysis.thresholds;
    // The threshold strips read only each block's final threshold.
    trace.blockColumns = analysis.blockColumns;
    const auto columns = static_cast<std::size_t>(analysis.blockColumns);
    trace.blockRows.assign(static_cast<std::size_t>(analysis.blockRows),
                           std::vector<BlockStats>(columns, BlockStats{}));
    // The analysis keeps the thresholds in one row-major array: with 3 block columns, row 2,
    // column 1 is entry 2 * 3 + 1 = 7. The other fields of each BlockStats stay at their defaults
    // and say nothing about the page.
    for (std::size_t i = 0; i < trace.blockRows.size(); ++i)
        for (std::size_t j = 0; j < columns; ++j)
            trace.blockRows[i][j].blockThreshold = analysis.blockThresholds[i * columns + j];
    return trace;
}

// Compares against the exact names the constructor pushes. An inner kernel renamed there but not
// here would be added to the sum, and its share of the block stage counted twice.
bool PageStages::partOfCall(const std::string& name) {
    return name != "block_measurement" && name != "threshold_strips";
}

void PageStages::runWholeCall() {
    resultSink =
        Table_Bina_Ex(page_.pixels.data(), page_.stride, page_.height, 0, 0, page_.stride,
                      page_.height, output_.bytes.data(),
                      static_cast<uint32_t>(output_.bytes.size()), output_.stride, contrast_);
}

// Goes through binarizeTraced because the table of kernels can be passed in there. The page,
// output and contrast arguments match runWholeCall, so the times of the two can be compared.
void PageStages::runWholeCallWith(const KernelTable& kernels) {
    resultSink = binarizeTraced(page_.pixels.data(), page_.stride, page_.height, 0, 0, page_.stride,
                                page_.height, output_.bytes.data(),
                                static_cast<uint32_t>(output_.bytes.size()), output_.stride,
                                contrast_, nullptr, kernels);
}

// Members are initialised in the order the class declares them, so trace_ is complete before the
// body reads it. Building a PageStages therefore costs a full analysis and one edge marking. The
// page is kept by reference and must not be a temporary.
PageStages::PageStages(const GrayImage& page, int32_t contrast)
    : page_(page),
      contrast_(contrast),
      trace_(tracePage(page, contrast)),
      output_(page.stride, page.height),
      marked_(page.stride, page.height) {
    const RegionView region = page_.view();
    const PageTrace& t = trace_;
    const ThresholdTrace& th = t.thresholds;
    // Blocks cover the page less 4 pixels in each direction, rounded up to whole blocks: a 64 by
    // 64 page leaves 60 by 60, and (60 + 31) / 32 gives 2 by 2 blocks.
    const int32_t innerWidth = page.stride - 4;
    const int32_t innerHeight = page.height - 4;
    const int32_t blockColumns = (innerWidth + 31) / 32;
    const int32_t blockRows = (innerHeight + 31) / 32;

    // Made once, with the trace's final edge threshold. This bitmap is the master copy that
    // restoreMarked puts back and the input of block_measurement, so no stage may draw into it.
    markEdges(region, marked_.bitmap(), th.finalEdgeThreshold);
    // Working space for thresholdStrip, one block height of full rows, reused from strip to strip.
    // The product is widened to 64 bits before the multiplication so that it cannot overflow 32
    // bits.
    surface_.resize(static_cast<std::size_t>(int64_t{kBlockSize} * page.stride));
    scratchRow_.resize(static_cast<std::size_t>(blockColumns));

    // Without a finished block stage nothing reports block rows; the strips
    // then run on a fixed pattern of thresholds, which costs the same.
    if (t.blockRows.size() != static_cast<std::size_t>(blockRows) ||
        t.blockColumns != blockColumns) {
        // This overwrites the trace itself, so trace() reports the made-up pattern afterwards,
        // while its result code stays as the analysis left it.
        trace_.blockColumns = blockColumns;
        trace_.blockRows.assign(static_cast<std::size_t>(blockRows),
                                std::vector<BlockStats>(static_cast<std::size_t>(blockColumns)));
        // Gives levels from 100 to 159: block row 3, column 4 has (21 + 52) % 60 = 13, hence 113.
        for (int32_t i = 0; i < blockRows; ++i)
            for (int32_t j = 0; j < blockColumns; ++j)
                trace_.blockRows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]
                    .blockThreshold = 100 + (i * 7 + j * 13) % 60;
    }

    // Both bitmaps are built with the same dimensions, so copying the bytes alone restores the
    // whole image.
    auto restoreMarked = [this] { output_.bytes = marked_.bytes; };

    stages_.push_back({"region_histogram", nullptr, [this, region] {
                           HistogramCount histogram[kGrayLevels];
                           HistogramCount pixelCount = 0;
                           int32_t type = 1;
                           computeRegionHistogram(histogram, &pixelCount, &type, region.topLeft,
                                                  region.stride, region.width, region.height);
                           resultSink = pixelCount + type + histogram[128];
                       }});
    stages_.push_back({"histogram_modes", nullptr, [this] {
                           // A fresh table for each run; writing into trace_.modes instead would
                           // change the input of later stages.
                           ModeRecord modes[kModeTableSize] = {};
                           int32_t modeCount = 0;
                           findHistogramModes(trace_.histogram, trace_.pixelCount,
                                              trace_.histogramType, &modeCount, modes);
                           resultSink = modeCount + modes[0].peakLevel;
                       }});
    stages_.push_back({"rule_detection", nullptr, [this, region] {
                           int32_t rules[kRulePositionCount] = {};
                           int32_t rowCuts = 0, colCuts = 0;
                           resultSink = detectRules(region, rules, &rowCuts, &colCuts) + rowCuts +
                                        colCuts + rules[1];
                       }});
    stages_.push_back({"background_mode", nullptr, [this] {
                           // A copy, because selectBackgroundMode takes the count by pointer and
                           // may change it. The next run has to start from the same count again.
                           int32_t modeCount = trace_.modeCount;
                           ModeRecord background = {};
                           resultSink =
                               selectBackgroundMode(trace_.histogram, &modeCount, trace_.modes,
                                                    trace_.pixelCount, &background) +
                               background.peakLevel;
                       }});
    stages_.push_back({"otsu_threshold", nullptr, [this] {
                           resultSink = otsuThreshold(trace_.histogram, trace_.pixelCount, 0, 255);
                       }});
    stages_.push_back({"shaded_cells", nullptr, [this, region] {
                           int32_t cellCount = 0;
                           CellRecord* cells = findShadedCells(
                               trace_.thresholds.otsuThreshold, region, trace_.pixelCount,
                               trace_.modeCountAfterBackground, trace_.modes, trace_.histogramType,
                               trace_.rules, trace_.rowCutCount, trace_.colCutCount,
                               trace_.backgroundFound, trace_.backgroundMode, &cellCount);
                           resultSink = cellCount;
                           // The array is handed over to the closure, so it is released here or
                           // each repetition would leak one. The release is part of the timed
                           // work.
                           heapRelease(cells);
                       }});
    stages_.push_back({"base_threshold", nullptr, [this] {
                           // Uses the cells recorded in the trace, not those of the shaded_cells
                           // closure, which has already released its own.
                           resultSink = computeBaseThreshold(
                               static_cast<int32_t>(trace_.cells.size()), trace_.cells.data(),
                               trace_.histogram, trace_.pixelCount, trace_.modeCountAfterBackground,
                               trace_.modes);
                       }});
    // Needs no prepare step: filling with 0xFF gives the same bytes whatever output_ held before.
    stages_.push_back({"white_fill", nullptr,
                       [this] { std::memset(output_.bytes.data(), 0xFF, output_.bytes.size()); }});
    stages_.push_back({"edge_threshold", nullptr, [this] {
                           // A local copy again, since the estimate gets the global threshold by
                           // pointer and each run must begin with the Otsu value.
                           int32_t global = trace_.thresholds.otsuThreshold;
                           int32_t edge = 0;
                           estimateEdgeThreshold(&global, trace_.histogram, &edge,
                                                 trace_.backgroundFound, trace_.backgroundMode);
                           resultSink = global + edge;
                       }});
    // Other stages and earlier runs leave marks in output_, so it is made white, untimed, before
    // each run.
    stages_.push_back(
        {"edge_marking", [this] { std::memset(output_.bytes.data(), 0xFF, output_.bytes.size()); },
         [this, region] {
             markEdges(region, output_.bitmap(), trace_.thresholds.finalEdgeThreshold);
         }});
    // Thresholding rewrites the bitmap that edge marking left, so without restoreMarked a second
    // run would start from finished output. The thresholds are the final ones of the traced call.
    stages_.push_back({"block_stage", restoreMarked, [this, region] {
                           const ThresholdTrace& last = trace_.thresholds;
                           resultSink = binarizeByBlocks(
                               region, output_.bitmap(), last.finalGlobalThreshold,
                               last.finalBaseThreshold, last.blockTolerance, trace_.cells.data(),
                               static_cast<int32_t>(trace_.cells.size()),
                               trace_.backgroundMode.peakLevel);
                       }});
    // A call picks its kernel table once, not once per row or strip; so do
    // the block stage's parts when they are timed alone.
    const KernelTable* kernels = &selectKernels();
    // Reads marked_ and writes only scratchRow_, so there is nothing to restore. Each block row
    // overwrites the one before, and the sink sees the last row's first block.
    stages_.push_back(
        {"block_measurement", nullptr, [this, region, blockRows, blockColumns, kernels] {
             for (int32_t i = 0; i < blockRows; ++i)
                 measureBlockRow(scratchRow_.data(), region, marked_.bitmap(), i, blockColumns,
                                 *kernels);
             resultSink = scratchRow_[0].meanGray;
         }});
    stages_.push_back(
        {"threshold_strips", restoreMarked,
         [this, region, blockRows, innerWidth, innerHeight, kernels] {
             const OutputBitmap out = output_.bitmap();
             // Strips are offset by half a block from the block rows, which takes one strip more
             // than there are rows. With 32-row blocks they start at 0, 16, 48 and so on; an inner
             // height of 40 has 2 block rows, and the strip at 48 is skipped. The clamps keep cur
             // and prev inside the block rows, so strip 0 uses row 0 for both.
             for (int32_t s = 0; s <= blockRows; ++s) {
                 const int32_t cur = std::min(s, blockRows - 1);
                 const int32_t prev = std::max(cur - 1, 0);
                 const int32_t first = s == 0 ? 0 : kBlockSize * s - kBlockSize / 2;
                 if (first >= innerHeight) break;  // an empty final strip
                 // The views begin at row first but still carry the whole inner height, not the
                 // number of rows left below first.
                 const RegionView stripRegion = {regionRow(region, first), region.stride,
                                                 innerWidth, innerHeight};
                 const OutputBitmap stripOutput = {outputRow(out, first), out.stride, innerWidth,
                                                   innerHeight};
                 thresholdStrip(surface_.data(), stripRegion, stripOutput, s,
                                trace_.thresholds.blockTolerance,
                                trace_.blockRows[static_cast<std::size_t>(prev)].data(),
                                trace_.blockRows[static_cast<std::size_t>(cur)].data(), *kernels);
             }
         }});
}

}  // namespace morvane::bench
