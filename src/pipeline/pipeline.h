#ifndef MORVANE_PIPELINE_PIPELINE_H
#define MORVANE_PIPELINE_PIPELINE_H

#include "common/executor.h"
#include "common/kernel_table.h"
#include "common/types.h"
#include "pipeline/observer.h"
#include "pixel/blocks.h"
#include "table/rules.h"

namespace morvane {

// How a call spreads its work over several threads: the sweep, the cell
// search and the block stage, each cut as its header says.
struct CallBands {
    SweepBands sweep;
    Executor* cellSearch;
    BlockBands blocks;
};

// Runs every stage of one call on arguments that passed validateArguments,
// with the inner loops of kernels. output and outputSize are the whole
// buffer, for the white fill. With bands the work is spread over them and
// the result is the same.
[[nodiscard]] int32_t runPipeline(RegionView region, OutputBitmap bitmap, uint8_t* output,
                                  uint32_t outputSize, int32_t contrast, PipelineObserver* observer,
                                  const KernelTable& kernels, const CallBands* bands = nullptr);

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
