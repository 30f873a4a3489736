#ifndef MORVANE_PIPELINE_VALIDATE_H
#define MORVANE_PIPELINE_VALIDATE_H

#include <cstdint>

namespace morvane {

// The limits of the arguments, the one place they are written: a region at
// least kMinimumRegionSide pixels wide and high, and a contrast within
// -kContrastLimit ... kContrastLimit. Tools that check their own arguments
// before a call use these too.
constexpr int32_t kMinimumRegionSide = 5;
constexpr int32_t kContrastLimit = 50;

// The argument checks of Table_Bina_Ex, in their fixed order: RESULT_OK,
// RESULT_BAD_ARGUMENT or RESULT_BAD_OUTPUT. Reads no pixel.
[[nodiscard]] int32_t validateArguments(const uint8_t* image, int32_t imageStride,
                                        int32_t imageHeight, int32_t regionX, int32_t regionY,
                                        int32_t regionWidth, int32_t regionHeight,
                                        const uint8_t* output, uint32_t outputSize,
                                        int32_t outputStride, int32_t contrast);

}  // namespace morvane

#endif
