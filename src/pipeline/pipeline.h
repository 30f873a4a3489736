#ifndef MORVANE_PIPELINE_PIPELINE_H
#define MORVANE_PIPELINE_PIPELINE_H

#include "common/types.h"
#include "kernels/kernel_table.h"
#include "pipeline/observer.h"

namespace morvane {

// Runs every stage of one call on arguments that passed validateArguments,
// with the inner loops of kernels. output and outputSize are the whole
// buffer, for the white fill.
[[nodiscard]] int32_t runPipeline(RegionView region, OutputBitmap bitmap, uint8_t* output,
                                  uint32_t outputSize, int32_t contrast,
                                  PipelineObserver* observer, const KernelTable& kernels);

// Table_Bina_Ex with an optional observer and a chosen kernel table (any
// that kernelsFor gives; every table gives the same bits): checks the
// arguments, locates the rasters and runs the pipeline. Tests run each tier
// through it.
[[nodiscard]] int32_t binarizeTraced(const uint8_t* image, int32_t imageStride,
                                     int32_t imageHeight, int32_t regionX, int32_t regionY,
                                     int32_t regionWidth, int32_t regionHeight, uint8_t* output,
                                     uint32_t outputSize, int32_t outputStride, int32_t contrast,
                                     PipelineObserver* observer, const KernelTable& kernels);

// The same with the table of the best tier the processor has
// (selectKernels), asked once for the call: what Table_Bina_Ex runs.
[[nodiscard]] int32_t binarizeTraced(const uint8_t* image, int32_t imageStride,
                                     int32_t imageHeight, int32_t regionX, int32_t regionY,
                                     int32_t regionWidth, int32_t regionHeight, uint8_t* output,
                                     uint32_t outputSize, int32_t outputStride, int32_t contrast,
                                     PipelineObserver* observer);

}  // namespace morvane

#endif
