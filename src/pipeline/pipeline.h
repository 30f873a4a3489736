#ifndef MORVANE_PIPELINE_PIPELINE_H
#define MORVANE_PIPELINE_PIPELINE_H

#include "common/types.h"
#include "pipeline/observer.h"

namespace morvane {

// Runs every stage of one call on arguments that passed validateArguments.
// output and outputSize are the whole buffer, for the white fill.
int32_t runPipeline(RegionView region, OutputBitmap bitmap, uint8_t* output, uint32_t outputSize,
                    int32_t contrast, PipelineObserver* observer);

// Table_Bina_Ex with an optional observer: checks the arguments, locates the
// rasters and runs the pipeline.
int32_t binarizeTraced(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                       int32_t regionX, int32_t regionY, int32_t regionWidth,
                       int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                       int32_t outputStride, int32_t contrast, PipelineObserver* observer);

}  // namespace morvane

#endif
