#include "pipeline/pipeline.h"

#include <cstring>

#include "histogram/background.h"
#include "histogram/edge_threshold.h"
#include "histogram/mode_thresholds.h"
#include "histogram/modes.h"
#include "histogram/otsu.h"
#include "histogram/region_histogram.h"
#include "morvane.h"
#include "pipeline/adjustments.h"
#include "pipeline/validate.h"
#include "pixel/blocks.h"
#include "platform/heap.h"
#include "table/rules.h"
#include "table/shaded_cells.h"

namespace morvane {

int32_t runPipeline(RegionView region, OutputBitmap bitmap, uint8_t* output, uint32_t outputSize,
                    int32_t contrast, PipelineObserver* observer, const KernelTable& kernels) {
    // The region histogram is counted in the sweep that sums the rule
    // profiles, both read-only looks at every pixel; the histogram stages
    // and the observer then see it in their usual order. A refused profile
    // buffer ends the call before anything is written.
    HistogramCount histogram[kGrayLevels] = {};
    int32_t rules[kRulePositionCount] = {};
    int32_t rowCutCount = 0;
    int32_t colCutCount = 0;
    if (detectRulesCountingLevels(region, rules, &rowCutCount, &colCutCount, histogram,
                                  kernels) != RESULT_OK) {
        return RESULT_NO_MEMORY;
    }
    HistogramCount pixelCount = 0;
    int32_t histogramType = 1;
    finishRegionHistogram(histogram, &pixelCount, &histogramType, region.width, region.height);
    if (observer) observer->onHistogram(histogram, pixelCount, histogramType);

    ModeRecord modes[kModeTableSize] = {};
    int32_t modeCount = 0;
    findHistogramModes(histogram, pixelCount, histogramType, &modeCount, modes);
    if (observer) observer->onModes(modes, modeCount);
    if (observer) observer->onRules(rules, rowCutCount, colCutCount);

    ModeRecord backgroundMode = {};
    const int32_t backgroundFound =
        selectBackgroundMode(histogram, &modeCount, modes, pixelCount, &backgroundMode);
    if (observer) observer->onBackground(backgroundFound, backgroundMode, modeCount);

    int32_t globalThreshold = otsuThreshold(histogram, pixelCount, 0, 255);

    int32_t cellCount = 0;
    HeapArray<CellRecord> cells;
    cells.reset(findShadedCells(globalThreshold, region, pixelCount, modeCount, modes,
                                histogramType, rules, rowCutCount, colCutCount, backgroundFound,
                                backgroundMode, &cellCount, kernels));
    if (!cells && cellCount == -1) return RESULT_NO_MEMORY;
    if (observer) observer->onCells(cells.get(), cellCount);

    ThresholdTrace trace = {};
    trace.otsuThreshold = globalThreshold;
    int32_t baseThreshold =
        computeBaseThreshold(cellCount, cells.get(), histogram, pixelCount, modeCount, modes);
    trace.baseThreshold = baseThreshold;
    baseThreshold = replaceBaseThreshold(baseThreshold, globalThreshold, modeCount, cellCount);
    trace.baseReplaced = baseThreshold != trace.baseThreshold ? 1 : 0;

    // Only now: every earlier way out must leave the caller's buffer as it was.
    std::memset(output, 0xFF, outputSize);

    int32_t edgeThreshold = 0;
    estimateEdgeThreshold(&globalThreshold, histogram, &edgeThreshold, backgroundFound,
                          backgroundMode);
    trace.refinedGlobal = globalThreshold;
    trace.edgeThreshold = edgeThreshold;
    trace.contrast = contrast;
    if (contrast != 0) applyContrast(contrast, &edgeThreshold, &baseThreshold, &globalThreshold);

    // Edge marking runs inside the block stage, in bands just ahead of the
    // block rows that count its marks (markEdges is its reference form).

    const int32_t blockTolerance = computeBlockTolerance(modeCount, modes);
    trace.finalEdgeThreshold = edgeThreshold;
    trace.finalBaseThreshold = baseThreshold;
    trace.finalGlobalThreshold = globalThreshold;
    trace.blockTolerance = blockTolerance;
    if (observer) observer->onThresholds(trace);

    // The cell list is released by its owner on return, whatever the result.
    return markEdgesAndBinarizeByBlocks(region, bitmap, edgeThreshold, globalThreshold,
                                        baseThreshold, blockTolerance, cells.get(), cellCount,
                                        backgroundMode.peakLevel, kernels, observer);
}

int32_t binarizeTraced(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                       int32_t regionX, int32_t regionY, int32_t regionWidth,
                       int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                       int32_t outputStride, int32_t contrast, PipelineObserver* observer,
                       const KernelTable& kernels) {
    const int32_t checked =
        validateArguments(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                          regionHeight, output, outputSize, outputStride, contrast);
    if (checked != RESULT_OK) return checked;

    // Offsets at pointer width: (imageHeight - regionY - 1) x imageStride
    // passes 2^31 for large images.
    const std::ptrdiff_t sourceRow = static_cast<std::ptrdiff_t>(imageHeight - regionY - 1);
    const RegionView region = {image + sourceRow * imageStride + regionX, imageStride,
                               regionWidth, regionHeight};
    const std::ptrdiff_t outputTop = static_cast<std::ptrdiff_t>(regionHeight - 1);
    const OutputBitmap bitmap = {output + outputTop * outputStride, outputStride, regionWidth,
                                 regionHeight};
    return runPipeline(region, bitmap, output, outputSize, contrast, observer, kernels);
}

int32_t binarizeTraced(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                       int32_t regionX, int32_t regionY, int32_t regionWidth,
                       int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                       int32_t outputStride, int32_t contrast, PipelineObserver* observer) {
    // The one question about the processor in a call: every stage takes its
    // loops from this table.
    return binarizeTraced(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                          regionHeight, output, outputSize, outputStride, contrast, observer,
                          selectKernels());
}

}  // namespace morvane
