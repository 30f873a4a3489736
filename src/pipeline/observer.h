#ifndef MORVANE_PIPELINE_OBSERVER_H
#define MORVANE_PIPELINE_OBSERVER_H

#include "common/types.h"
#include "pixel/block_observer.h"

namespace morvane {

// The thresholds of one call, as each stage left them.
struct ThresholdTrace {
    int32_t otsuThreshold;  // globalThreshold as the Otsu stage computed it
    int32_t baseThreshold;  // as computeBaseThreshold returned it
    int32_t baseReplaced;   // 1 when the replacement rule set it to the Otsu value
    int32_t refinedGlobal;  // globalThreshold after the edge-threshold stage
    int32_t edgeThreshold;  // before the contrast shift
    int32_t contrast;
    int32_t finalEdgeThreshold;  // the three after the contrast shift
    int32_t finalBaseThreshold;
    int32_t finalGlobalThreshold;
    int32_t blockTolerance;
};

// Records the analysis of one call as the pipeline runs it, for tools that
// explain a result. Every hook is told once, in pipeline order; the exported
// entry point runs without an observer. Pointers are valid only during the hook.
class PipelineObserver : public BlockRowObserver {
public:
    virtual void onHistogram(const HistogramCount* /*histogram*/, HistogramCount /*pixelCount*/,
                             int32_t /*histogramType*/) {}
    virtual void onModes(const ModeRecord* /*modes*/, int32_t /*modeCount*/) {}
    virtual void onRules(const int32_t* /*rules*/, int32_t /*rowCutCount*/,
                         int32_t /*colCutCount*/) {}
    // modeCount as the background stage left it.
    virtual void onBackground(int32_t /*backgroundFound*/, const ModeRecord& /*backgroundMode*/,
                              int32_t /*modeCount*/) {}
    virtual void onCells(const CellRecord* /*cells*/, int32_t /*cellCount*/) {}
    virtual void onThresholds(const ThresholdTrace& /*thresholds*/) {}
    void onBlockRow(int32_t /*blockRow*/, const BlockStats* /*row*/,
                    int32_t /*blockColumns*/) override {}

protected:
    ~PipelineObserver() = default;
};

}  // namespace morvane

#endif
