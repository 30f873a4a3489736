/*
 * Runs the binarization with an observer attached and returns what the observer saw. The pipeline
 * calls the Recorder's hooks as its stages finish, and the hooks copy the figures into one
 * PageAnalysis owned by analyzeCall. A stage that is not reached leaves its fields at their
 * defaults, so the result code should be read first.
 */
#include "analysis.h"

#include "morvane.h"
#include "pipeline/pipeline.h"

namespace morvane::frontend {
namespace {

class Recorder final : public PipelineObserver {
public:
    explicit Recorder(PageAnalysis* out) : out_(out) {}

    void onHistogram(const HistogramCount* histogram, HistogramCount pixelCount,
                     int32_t histogramType) override {
        out_->histogram.assign(histogram, histogram + kGrayLevels);
        out_->pixelCount = pixelCount;
        out_->histogramType = histogramType;
    }
    void onModes(const ModeRecord* modes, int32_t modeCount) override {
        out_->modes.assign(modes, modes + modeCount);
        // Provisional count: onBackground replaces it once the background stage reports.
        out_->modeCountAfterBackground = modeCount;
    }
    void onRules(const int32_t* rules, int32_t rowCutCount, int32_t colCutCount) override {
        out_->rowCuts.assign(rules, rules + rowCutCount);
        // One array carries both lists: row cuts from index 0, column cuts from kRuleHalf.
        out_->colCuts.assign(rules + kRuleHalf, rules + kRuleHalf + colCutCount);
    }
    void onBackground(int32_t backgroundFound, const ModeRecord& backgroundMode,
                      int32_t modeCount) override {
        out_->backgroundFound = backgroundFound != 0;
        out_->backgroundMode = backgroundMode;
        out_->modeCountAfterBackground = modeCount;
    }
    void onCells(const CellRecord* cells, int32_t cellCount) override {
        if (cells != nullptr && cellCount > 0) out_->cells.assign(cells, cells + cellCount);
    }
    void onThresholds(const ThresholdTrace& thresholds) override {
        out_->thresholds = thresholds;
        out_->thresholdsKnown = true;
    }
    void onBlockRow(int32_t blockRow, const BlockStats* row, int32_t blockColumns) override {
        out_->blockColumns = blockColumns;
        // The row count only grows, so a row reported out of order does not cut off later ones.
        // With 5 columns, block row 2 gives 3 rows and 15 entries, and fills entries 10 to 14.
        if (blockRow + 1 > out_->blockRows) out_->blockRows = blockRow + 1;
        out_->blockThresholds.resize(
            static_cast<std::size_t>(int64_t{out_->blockRows} * blockColumns));
        for (int32_t j = 0; j < blockColumns; ++j)
            out_->blockThresholds[static_cast<std::size_t>(int64_t{blockRow} * blockColumns + j)] =
                row[j].blockThreshold;
    }

private:
    PageAnalysis* out_;
};

}  // namespace

PageAnalysis analyzeCall(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                         int32_t regionX, int32_t regionY, int32_t regionWidth,
                         int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                         int32_t outputStride, int32_t contrast) {
    PageAnalysis analysis;
    // The recorder holds a plain pointer to the local analysis, so it must not be used after this
    // call returns.
    Recorder recorder(&analysis);
    analysis.result =
        binarizeTraced(image, imageStride, imageHeight, regionX, regionY, regionWidth, regionHeight,
                       output, outputSize, outputStride, contrast, &recorder);
    return analysis;
}

const char* resultName(int32_t code) {
    switch (code) {
        case RESULT_OK: return "RESULT_OK";
        case RESULT_BAD_ARGUMENT: return "RESULT_BAD_ARGUMENT";
        case RESULT_BAD_OUTPUT: return "RESULT_BAD_OUTPUT";
        case RESULT_NO_MEMORY: return "RESULT_NO_MEMORY";
        default: return "unknown result";
    }
}

}  // namespace morvane::frontend
