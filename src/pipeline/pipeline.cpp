#include "pipeline/pipeline.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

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

namespace {

// Sets every byte of the caller's buffer to white; with bands, in as many
// pieces at the same time.
void fillWhite(uint8_t* output, uint32_t outputSize, const CallBands* bands) {
    if (!bands || bands->blocks.count < 2) {
        std::memset(output, 0xFF, outputSize);
        return;
    }
    const int32_t count = bands->blocks.count;
    const auto pieceStart = [&](int32_t k) {
        return static_cast<std::size_t>(static_cast<uint64_t>(outputSize) *
                                        static_cast<uint64_t>(k) / static_cast<uint64_t>(count));
    };
    auto fillPiece = [&](int32_t k) {
        const std::size_t start = pieceStart(k);
        std::memset(output + start, 0xFF, pieceStart(k + 1) - start);
    };
    runEach(*bands->blocks.executor, count, fillPiece);
}

}  // namespace

int32_t analyseRegion(RegionView region, RegionAnalysis* analysis, PipelineObserver* observer,
                      const KernelTable& kernels, const CallBands* bands) {
    analysis->region = region;
    // The region histogram is counted in the sweep that sums the rule
    // profiles, both read-only looks at every pixel; the histogram stages
    // and the observer then see it in their usual order. A refused profile
    // buffer ends the call before anything is written.
    HistogramCount* const histogram = analysis->histogram;
    int32_t rules[kRulePositionCount] = {};
    int32_t rowCutCount = 0;
    int32_t colCutCount = 0;
    if (detectRulesCountingLevels(region, rules, &rowCutCount, &colCutCount, histogram, kernels,
                                  bands ? &bands->sweep : nullptr) != RESULT_OK) {
        return RESULT_NO_MEMORY;
    }
    HistogramCount pixelCount = 0;
    int32_t histogramType = 1;
    finishRegionHistogram(histogram, &pixelCount, &histogramType, region.width, region.height);
    analysis->pixelCount = pixelCount;
    analysis->histogramType = histogramType;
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
    analysis->cells.reset(findShadedCells(globalThreshold, region, pixelCount, modeCount, modes,
                                          histogramType, rules, rowCutCount, colCutCount,
                                          backgroundFound, backgroundMode, &cellCount, kernels,
                                          bands ? bands->cellSearch : nullptr));
    if (!analysis->cells && cellCount == -1) return RESULT_NO_MEMORY;
    analysis->cellCount = cellCount;
    if (observer) observer->onCells(analysis->cells.get(), cellCount);

    ThresholdTrace& trace = analysis->thresholds;
    trace.otsuThreshold = globalThreshold;
    int32_t baseThreshold = computeBaseThreshold(cellCount, analysis->cells.get(), histogram,
                                                 pixelCount, modeCount, modes);
    trace.baseThreshold = baseThreshold;
    baseThreshold = replaceBaseThreshold(baseThreshold, globalThreshold, modeCount, cellCount);
    trace.baseReplaced = baseThreshold != trace.baseThreshold ? 1 : 0;

    // The edge threshold and the refinement of the global one read the
    // histogram and the background mode alone, never the output: estimated
    // here, ahead of the render's white fill, they are what a call gives.
    int32_t edgeThreshold = 0;
    estimateEdgeThreshold(&globalThreshold, histogram, &edgeThreshold, backgroundFound,
                          backgroundMode);
    trace.refinedGlobal = globalThreshold;
    trace.edgeThreshold = edgeThreshold;
    trace.contrast = 0;
    trace.finalEdgeThreshold = edgeThreshold;
    trace.finalBaseThreshold = baseThreshold;
    trace.finalGlobalThreshold = globalThreshold;
    trace.blockTolerance = computeBlockTolerance(modeCount, modes);
    analysis->backgroundPeak = backgroundMode.peakLevel;
    return RESULT_OK;
}

ThresholdTrace shiftedThresholds(const RegionAnalysis& analysis, int32_t contrast) {
    ThresholdTrace trace = analysis.thresholds;
    trace.contrast = contrast;
    if (contrast != 0) {
        applyContrast(contrast, &trace.finalEdgeThreshold, &trace.finalBaseThreshold,
                      &trace.finalGlobalThreshold);
    }
    return trace;
}

int32_t renderRegion(const RegionAnalysis& analysis, OutputBitmap bitmap, uint8_t* output,
                     uint32_t outputSize, int32_t contrast, PipelineObserver* observer,
                     const KernelTable& kernels, const CallBands* bands) {
    // Only now: every earlier way out must leave the caller's buffer as it was.
    fillWhite(output, outputSize, bands);

    const ThresholdTrace trace = shiftedThresholds(analysis, contrast);
    if (observer) observer->onThresholds(trace);

    // Edge marking runs inside the block stage, in bands just ahead of the
    // block rows that count its marks (markEdges is its reference form).
    return markEdgesAndBinarizeByBlocks(
        analysis.region, bitmap, trace.finalEdgeThreshold, trace.finalGlobalThreshold,
        trace.finalBaseThreshold, trace.blockTolerance, analysis.cells.get(), analysis.cellCount,
        analysis.backgroundPeak, kernels, observer, bands ? &bands->blocks : nullptr);
}

int32_t runPipeline(RegionView region, OutputBitmap bitmap, uint8_t* output, uint32_t outputSize,
                    int32_t contrast, PipelineObserver* observer, const KernelTable& kernels,
                    const CallBands* bands) {
    // The analysis owns the cell list, which it releases on return, after
    // the block stage, whatever the result.
    RegionAnalysis analysis;
    if (analyseRegion(region, &analysis, observer, kernels, bands) != RESULT_OK) {
        return RESULT_NO_MEMORY;
    }
    return renderRegion(analysis, bitmap, output, outputSize, contrast, observer, kernels, bands);
}

int32_t locateRegion(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                     int32_t regionX, int32_t regionY, int32_t regionWidth, int32_t regionHeight,
                     const uint8_t* output, uint32_t outputSize, int32_t outputStride,
                     int32_t contrast, RegionView* region) {
    const int32_t checked =
        validateArguments(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                          regionHeight, output, outputSize, outputStride, contrast);
    if (checked != RESULT_OK) return checked;
    // Offsets at pointer width: (imageHeight - regionY - 1) x imageStride
    // passes 2^31 for large images.
    const std::ptrdiff_t sourceRow = static_cast<std::ptrdiff_t>(imageHeight - regionY - 1);
    *region = {image + sourceRow * imageStride + regionX, imageStride, regionWidth, regionHeight};
    return RESULT_OK;
}

OutputBitmap locateBitmap(uint8_t* output, int32_t outputStride, int32_t regionWidth,
                          int32_t regionHeight) {
    const std::ptrdiff_t outputTop = static_cast<std::ptrdiff_t>(regionHeight - 1);
    return {output + outputTop * outputStride, outputStride, regionWidth, regionHeight};
}

namespace {

// The region and output rasters of a call.
struct Rasters {
    RegionView region;
    OutputBitmap bitmap;
};

// validateArguments, then the rasters of arguments that passed.
int32_t locateRasters(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                      int32_t regionX, int32_t regionY, int32_t regionWidth, int32_t regionHeight,
                      uint8_t* output, uint32_t outputSize, int32_t outputStride, int32_t contrast,
                      Rasters* rasters) {
    const int32_t checked =
        locateRegion(image, imageStride, imageHeight, regionX, regionY, regionWidth, regionHeight,
                     output, outputSize, outputStride, contrast, &rasters->region);
    if (checked != RESULT_OK) return checked;
    rasters->bitmap = locateBitmap(output, outputStride, regionWidth, regionHeight);
    return RESULT_OK;
}

// A band is at least this many rows (two block rows): fewer would leave
// little between the rows marked after the bands.
constexpr int32_t kFewestBandRows = 64;

// Adds b x c to *total; false, with *total unchanged, when it would not fit.
bool addProduct(std::size_t* total, std::size_t b, std::size_t c) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    if (b != 0 && c > kMax / b) return false;
    if (b * c > kMax - *total) return false;
    *total += b * c;
    return true;
}

// Room in 8-byte words for count values of size bytes each.
std::size_t wordsFor(std::size_t count, std::size_t size, bool* fits) {
    std::size_t bytes = 0;
    *fits = *fits && addProduct(&bytes, count, size) &&
            bytes <= std::numeric_limits<std::size_t>::max() - 7;
    return *fits ? (bytes + 7) / 8 : 0;
}

// The bands of a page and the 8-byte words of each part of their work
// memory; count 0 when the page runs on the caller's thread, fits false
// when the words do not fit in a size_t.
struct BandLayout {
    int32_t count = 0;
    std::size_t profileWords = 0;  // each of the two column profiles
    std::size_t levelWords = 0;
    std::size_t statsWords = 0;
    std::size_t surfaceWords = 0;
    std::size_t total = 0;
    bool fits = true;
};

BandLayout bandLayout(int32_t regionWidth, int32_t regionHeight, int32_t threads,
                      int64_t smallestSharedPage) {
    BandLayout layout;
    int32_t count = threads;
    if (count > kMostBands) count = kMostBands;
    if (count > regionHeight / kFewestBandRows) count = regionHeight / kFewestBandRows;
    const int64_t pixels = static_cast<int64_t>(regionWidth) * regionHeight;
    if (count < 2 || pixels < smallestSharedPage) return layout;
    layout.count = count;

    const std::size_t extra = static_cast<std::size_t>(count - 1);
    const std::size_t columns = static_cast<std::size_t>(regionWidth);
    const BlockGridSize grid = blockGridSize(regionWidth, regionHeight);
    bool& fits = layout.fits;
    std::size_t profileValues = 0;
    fits = addProduct(&profileValues, extra, columns);
    layout.profileWords = wordsFor(profileValues, sizeof(int64_t), &fits);
    layout.levelWords =
        wordsFor(static_cast<std::size_t>(count) * kGrayLevels, sizeof(HistogramCount), &fits);
    std::size_t blocks = 0;
    fits = fits && addProduct(&blocks, static_cast<std::size_t>(grid.blockColumns),
                              static_cast<std::size_t>(grid.blockRows));
    layout.statsWords = wordsFor(blocks, sizeof(BlockStats), &fits);
    std::size_t surfaceValues = 0;
    fits = fits && addProduct(&surfaceValues, extra * kBlockSize, columns);
    layout.surfaceWords = wordsFor(surfaceValues, sizeof(SurfaceValue), &fits);
    fits = fits && addProduct(&layout.total, layout.profileWords, 2) &&
           addProduct(&layout.total, layout.levelWords, 1) &&
           addProduct(&layout.total, layout.statsWords, 1) &&
           addProduct(&layout.total, layout.surfaceWords, 1);
    return layout;
}

}  // namespace

uint64_t sharedWorkBytes(int32_t width, int32_t height, int32_t threads) {
    const BandLayout layout = bandLayout(width, height, threads, kSmallestSharedPage);
    if (layout.count == 0 || !layout.fits) return 0;  // no band memory is taken
    return static_cast<uint64_t>(layout.total) * sizeof(int64_t);
}

// The bands' work memory, one block: column profiles, sweep scratch and
// level counts, the block grid, the strips' surfaces.
const CallBands* BandMemory::take(int32_t regionWidth, int32_t regionHeight, Executor& executor,
                                  int64_t smallestSharedPage) {
    words_ = HeapArray<int64_t>();
    const BandLayout layout =
        bandLayout(regionWidth, regionHeight, executor.threads(), smallestSharedPage);
    if (layout.count == 0 || !layout.fits || !words_.allocate(layout.total)) return nullptr;
    const int32_t count = layout.count;
    const std::size_t profileWords = layout.profileWords;
    const std::size_t levelWords = layout.levelWords;
    const std::size_t statsWords = layout.statsWords;
    const std::size_t surfaceWords = layout.surfaceWords;

    int64_t* next = words_.get();
    const auto take = [&](std::size_t words) {
        int64_t* const start = next;
        next += words;
        return start;
    };
    bands_.sweep = {&executor, count, take(profileWords), take(profileWords),
                    reinterpret_cast<HistogramCount*>(take(levelWords))};
    bands_.cellSearch = &executor;
    bands_.blocks = {&executor, count, reinterpret_cast<BlockStats*>(take(statsWords)),
                     reinterpret_cast<SurfaceValue*>(take(surfaceWords))};
    return bands();
}

int32_t binarizeTraced(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                       int32_t regionX, int32_t regionY, int32_t regionWidth, int32_t regionHeight,
                       uint8_t* output, uint32_t outputSize, int32_t outputStride, int32_t contrast,
                       PipelineObserver* observer, const KernelTable& kernels) {
    Rasters rasters = {};
    const int32_t checked =
        locateRasters(image, imageStride, imageHeight, regionX, regionY, regionWidth, regionHeight,
                      output, outputSize, outputStride, contrast, &rasters);
    if (checked != RESULT_OK) return checked;
    return runPipeline(rasters.region, rasters.bitmap, output, outputSize, contrast, observer,
                       kernels);
}

int32_t binarizeShared(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                       int32_t regionX, int32_t regionY, int32_t regionWidth, int32_t regionHeight,
                       uint8_t* output, uint32_t outputSize, int32_t outputStride, int32_t contrast,
                       Executor& executor, const KernelTable& kernels, int64_t smallestSharedPage,
                       PipelineObserver* observer) {
    Rasters rasters = {};
    const int32_t checked =
        locateRasters(image, imageStride, imageHeight, regionX, regionY, regionWidth, regionHeight,
                      output, outputSize, outputStride, contrast, &rasters);
    if (checked != RESULT_OK) return checked;
    // The bands' memory is the call's first heap request; without it the
    // call runs on the caller's thread.
    BandMemory memory;
    const CallBands* const bands =
        memory.take(regionWidth, regionHeight, executor, smallestSharedPage);
    return runPipeline(rasters.region, rasters.bitmap, output, outputSize, contrast, observer,
                       kernels, bands);
}

int32_t binarizeShared(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                       int32_t regionX, int32_t regionY, int32_t regionWidth, int32_t regionHeight,
                       uint8_t* output, uint32_t outputSize, int32_t outputStride, int32_t contrast,
                       Executor& executor) {
    return binarizeShared(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                          regionHeight, output, outputSize, outputStride, contrast, executor,
                          selectKernels());
}

int32_t binarizeTraced(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                       int32_t regionX, int32_t regionY, int32_t regionWidth, int32_t regionHeight,
                       uint8_t* output, uint32_t outputSize, int32_t outputStride, int32_t contrast,
                       PipelineObserver* observer) {
    // The one question about the processor in a call: every stage takes its
    // loops from this table.
    return binarizeTraced(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                          regionHeight, output, outputSize, outputStride, contrast, observer,
                          selectKernels());
}

}  // namespace morvane
