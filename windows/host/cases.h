// The calls that the DLL host and its Linux reference both make, in order.
#ifndef MORVANE_WINDOWS_HOST_CASES_H
#define MORVANE_WINDOWS_HOST_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "pages.h"

namespace morvane::host {

// One call of Table_Bina_Ex on a region of a generated page.
struct ImageCase {
    std::string name;
    PageKind kind;
    int32_t pageWidth, pageHeight;
    uint64_t seed;
    int32_t regionX, regionY, regionWidth, regionHeight;
    int32_t contrast;
    int32_t extraStride;  // bytes of output row beyond the smallest stride
};

// Argument checks: a call with the eleven arguments as given, and the result
// it must return. Only the pointers are symbolic: the host passes its own
// page and output buffer (or null), large enough for every case that passes
// the checks.
struct ArgumentCase {
    std::string name;
    bool nullImage;
    int32_t imageStride, imageHeight;
    int32_t regionX, regionY, regionWidth, regionHeight;
    bool nullOutput;
    uint32_t outputSize;
    int32_t outputStride;
    int32_t contrast;
    int32_t expected;
};

// The page every argument case points at: big enough for each region that
// passes the checks.
constexpr int32_t kArgumentPageWidth = 48;
constexpr int32_t kArgumentPageHeight = 40;

std::vector<ArgumentCase> argumentCases();
std::vector<ImageCase> imageCases();

}  // namespace morvane::host

#endif
