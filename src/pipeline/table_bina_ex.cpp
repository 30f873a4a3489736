/*
 * Exports the C entry point, which hands its arguments unchanged to binarizeTraced and returns its
 * result code.
 */
#include "morvane.h"
#include "pipeline/pipeline.h"

extern "C" MORVANE_API int32_t MORVANE_CDECL
Table_Bina_Ex(const uint8_t* image, int32_t imageStride, int32_t imageHeight, int32_t regionX,
              int32_t regionY, int32_t regionWidth, int32_t regionHeight, uint8_t* output,
              uint32_t outputSize, int32_t outputStride, int32_t contrast) {
    // Passing no kernel table picks the overload that selects one itself.
    return morvane::binarizeTraced(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                                   regionHeight, output, outputSize, outputStride, contrast,
                                   nullptr);
}
