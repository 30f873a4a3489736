/*
 * Checks the arguments of a call one by one and returns at the first failure, so the order decides
 * which code a caller sees when several are wrong. The pipeline computes its row pointers from
 * these values without checking them again.
 */
#include "pipeline/validate.h"

#include "morvane.h"

namespace morvane {

int32_t validateArguments(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                          int32_t regionX, int32_t regionY, int32_t regionWidth,
                          int32_t regionHeight, const uint8_t* output, uint32_t outputSize,
                          int32_t outputStride, int32_t contrast) {
    if (image == nullptr) return RESULT_BAD_ARGUMENT;
    if (imageStride <= 0) return RESULT_BAD_ARGUMENT;
    if (imageStride % 4 != 0) return RESULT_BAD_ARGUMENT;
    if (imageHeight <= 0) return RESULT_BAD_ARGUMENT;
    if (regionX < 0) return RESULT_BAD_ARGUMENT;
    if (regionY < 0) return RESULT_BAD_ARGUMENT;
    // Pixels are one byte each and no image width is passed, so the stride bounds the columns and
    // row padding counts as image.
    if (regionX >= imageStride) return RESULT_BAD_ARGUMENT;
    if (regionY >= imageHeight) return RESULT_BAD_ARGUMENT;
    if (regionWidth < kMinimumRegionSide) return RESULT_BAD_ARGUMENT;
    if (regionHeight < kMinimumRegionSide) return RESULT_BAD_ARGUMENT;
    // Both differences are of non-negative values, so they cannot wrap.
    if (regionWidth > imageStride - regionX) return RESULT_BAD_ARGUMENT;
    if (regionHeight > imageHeight - regionY) return RESULT_BAD_ARGUMENT;
    if (contrast > kContrastLimit) return RESULT_BAD_ARGUMENT;
    if (contrast < -kContrastLimit) return RESULT_BAD_ARGUMENT;

    // Output faults are reported only once the image, region and contrast have passed.
    if (output == nullptr) return RESULT_BAD_OUTPUT;
    if (outputStride <= 0) return RESULT_BAD_OUTPUT;
    if (outputStride % 4 != 0) return RESULT_BAD_OUTPUT;
    // In 64 bits: (regionWidth + 31) wraps in 32 bits for widths near 2^31.
    const int64_t minimumStride = (static_cast<int64_t>(regionWidth) + 31) / 32 * 4;
    // One bit per pixel, rounded up to four bytes: a width of 33 needs 8.
    if (outputStride < minimumStride) return RESULT_BAD_OUTPUT;
    // In 64 bits: a wrapped 32-bit product would let a small buffer pass.
    const int64_t requiredSize = static_cast<int64_t>(outputStride) * regionHeight;
    // The size must match exactly, since the white fill writes outputSize bytes; a larger buffer
    // is refused too.
    if (static_cast<int64_t>(outputSize) != requiredSize) return RESULT_BAD_OUTPUT;
    return RESULT_OK;
}

}  // namespace morvane
