#ifndef MORVANE_PIPELINE_PIPELINE_H
#define MORVANE_PIPELINE_PIPELINE_H

#include "common/executor.h"
#include "common/kernel_table.h"
#include "common/types.h"
#include "pipeline/observer.h"
#include "pixel/blocks.h"
#include "platform/heap.h"
#include "table/rules.h"

namespace morvane {

// How a call spreads its work over several threads: the sweep, the cell
// search and the block stage, each cut as its header says.
struct CallBands {
    SweepBands sweep;
    Executor* cellSearch;
    BlockBands blocks;
};

// validateArguments, then the region view of arguments that passed.
[[nodiscard]] int32_t locateRegion(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                                   int32_t regionX, int32_t regionY, int32_t regionWidth,
                                   int32_t regionHeight, const uint8_t* output, uint32_t outputSize,
                                   int32_t outputStride, int32_t contrast, RegionView* region);

// The bitmap of a region of regionWidth x regionHeight pixels in output,
// for arguments that passed validateArguments: the top row in the last
// outputStride bytes.
[[nodiscard]] OutputBitmap locateBitmap(uint8_t* output, int32_t outputStride, int32_t regionWidth,
                                        int32_t regionHeight);

// What the stages before the contrast shift found on one region: everything
// a render needs, none of it depending on the contrast. The cell list is the
// analysis's own and is released with it. A render only reads it, so one
// analysis renders any number of contrasts, each as a call with that
// contrast would.
struct RegionAnalysis {
    RegionView region = {};
    HistogramCount histogram[kGrayLevels] = {};  // levels 0 and 1 cleared
    HistogramCount pixelCount = 0;
    int32_t histogramType = 0;
    // The thresholds at contrast 0: the final fields hold the values before
    // the shift (the base threshold after the replacement rule, the global
    // one after refinement).
    ThresholdTrace thresholds = {};
    int32_t backgroundPeak = 0;  // peakLevel of the background mode, 0 without one
    int32_t cellCount = 0;
    HeapArray<CellRecord> cells;
};

// The histogram, modes, rules, background, Otsu, cells, base threshold, its
// replacement, the edge threshold and the block tolerance of region (which
// passed validateArguments) into *analysis, which must be fresh; the
// observer sees the stages up to the cells. RESULT_OK, or RESULT_NO_MEMORY
// when the sweep or the cell list was refused. Writes no output. With bands
// the sweep and the cell search are spread over them, with the same result.
[[nodiscard]] int32_t analyseRegion(RegionView region, RegionAnalysis* analysis,
                                    PipelineObserver* observer, const KernelTable& kernels,
                                    const CallBands* bands = nullptr);

// The analysis's thresholds after the shift of contrast (-50 ... 50).
[[nodiscard]] ThresholdTrace shiftedThresholds(const RegionAnalysis& analysis, int32_t contrast);

// The stages after the analysis, for one contrast: the white fill of the
// whole buffer (output, outputSize), the contrast shift, edge marking, the
// block stage and the surface, into bitmap; the observer sees the
// thresholds and the block rows. RESULT_OK, or RESULT_NO_MEMORY with the
// output white but for the edge marks. Reads the analysis only. With bands
// the work is spread over them and the result is the same.
[[nodiscard]] int32_t renderRegion(const RegionAnalysis& analysis, OutputBitmap bitmap,
                                   uint8_t* output, uint32_t outputSize, int32_t contrast,
                                   PipelineObserver* observer, const KernelTable& kernels,
                                   const CallBands* bands = nullptr);

// Runs every stage of one call on arguments that passed validateArguments,
// with the inner loops of kernels: analyseRegion, then renderRegion. output
// and outputSize are the whole buffer, for the white fill. With bands the
// work is spread over them and the result is the same.
[[nodiscard]] int32_t runPipeline(RegionView region, OutputBitmap bitmap, uint8_t* output,
                                  uint32_t outputSize, int32_t contrast, PipelineObserver* observer,
                                  const KernelTable& kernels, const CallBands* bands = nullptr);

// The bands of one page spread over an executor, with their work memory in
// one heap block that it owns.
class BandMemory {
public:
    // Cuts a region of regionWidth x regionHeight pixels into
    // executor.threads() bands of at least 64 rows each (at most 64 bands)
    // and takes their work memory: the bands, or null when the region is to
    // run on the caller's thread (one band, fewer than smallestSharedPage
    // pixels, or the memory refused). The bands hold the executor, which
    // must outlive their use.
    [[nodiscard]] const CallBands* take(int32_t regionWidth, int32_t regionHeight,
                                        Executor& executor, int64_t smallestSharedPage);
    // What the last take gave: the bands, or null.
    [[nodiscard]] const CallBands* bands() const { return words_ ? &bands_ : nullptr; }

private:
    HeapArray<int64_t> words_;
    CallBands bands_ = {};
};

// Table_Bina_Ex with an optional observer and a chosen kernel table (any
// that kernelsFor gives; every table gives the same bits): checks the
// arguments, locates the rasters and runs the pipeline. Tests run each tier
// through it.
[[nodiscard]] int32_t binarizeTraced(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                                     int32_t regionX, int32_t regionY, int32_t regionWidth,
                                     int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                                     int32_t outputStride, int32_t contrast,
                                     PipelineObserver* observer, const KernelTable& kernels);

// The same with the table of the best tier the processor has
// (selectKernels), asked once for the call: what Table_Bina_Ex runs.
[[nodiscard]] int32_t binarizeTraced(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                                     int32_t regionX, int32_t regionY, int32_t regionWidth,
                                     int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                                     int32_t outputStride, int32_t contrast,
                                     PipelineObserver* observer);

// Pages of fewer pixels than this run on the caller's thread alone: handing
// their few tasks to other threads costs more than it saves.
constexpr int64_t kSmallestSharedPage = int64_t{1} << 20;

// A page is cut into at most this many bands: more would cost more memory
// than they save time, so more threads than this only wait.
constexpr int32_t kMostBands = 64;

// The bytes of band work memory that binarizeShared takes, ahead of the
// call's own, for a region of width x height over threads threads at the
// default smallestSharedPage: 0 when the page runs on the caller's thread.
// The sizes are those BandMemory::take asks for.
[[nodiscard]] uint64_t sharedWorkBytes(int32_t width, int32_t height, int32_t threads);

// Table_Bina_Ex with one page spread over the threads of a caller's
// executor: the same output and result for every input, including a refused
// work buffer. Not exported: the command and the Python module call it with
// a pool of their own. It takes executor.threads() bands of at least 64 rows
// each; with one band, or a region of fewer than smallestSharedPage pixels,
// it is Table_Bina_Ex on the caller's thread. The work memory of the bands
// is one heap request ahead of the call's own; when it is refused, the call
// runs on the caller's thread alone, with the same result. An observer sees
// the stages as in binarizeTraced; the block stage then runs on the caller's
// thread, which reports its block rows in order.
[[nodiscard]] int32_t binarizeShared(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                                     int32_t regionX, int32_t regionY, int32_t regionWidth,
                                     int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                                     int32_t outputStride, int32_t contrast, Executor& executor,
                                     const KernelTable& kernels,
                                     int64_t smallestSharedPage = kSmallestSharedPage,
                                     PipelineObserver* observer = nullptr);
[[nodiscard]] int32_t binarizeShared(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                                     int32_t regionX, int32_t regionY, int32_t regionWidth,
                                     int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                                     int32_t outputStride, int32_t contrast, Executor& executor);

}  // namespace morvane

#endif
