// A page region binarized as the front ends' contrast setting asks: at a
// contrast the user fixed, or (auto, the default) at the one the contrast
// choice finds for the page; a region that is black and white already is
// then taken as it is, since every pass through the library thickens its
// strokes a little. The command and the Python module both call this, so
// that a page comes out alike from either.
#ifndef MORVANE_FRONTEND_PAGE_CONTRAST_H
#define MORVANE_FRONTEND_PAGE_CONTRAST_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "common/executor.h"
#include "contrast_choice.h"

namespace morvane::frontend {

// The contrast asked for: a value (-50 ... 50), or none for auto.
using ContrastSetting = std::optional<int32_t>;

// The word that asks for auto. Only this spelling: a front end's other
// values are lower case too, and a near miss ("Auto", "automatic") is more
// likely a mistake than a request worth guessing at.
inline constexpr const char* kAutoContrast = "auto";

// Where a page's contrast came from.
enum class ContrastSource {
    given,    // the setting's value
    chosen,   // auto: the contrast choice's
    bilevel,  // auto on a black and white region: no contrast, the region itself
};

// The name the --explain record and analyze() give a source: "given",
// "auto", "bilevel".
const char* contrastSourceName(ContrastSource source);

struct PageContrast {
    int32_t result = 0;  // the library's result code (RESULT_OK for a region taken as it is)
    ContrastSource source = ContrastSource::given;
    int32_t contrast = 0;               // the contrast rendered; 0 when taken as it is
    std::vector<ContrastTrial> trials;  // auto's trials, in order; empty otherwise
};

// Whether every pixel of the region (Table_Bina_Ex's layout, as GrayRegion
// says) is 0 or 255.
bool regionIsBilevel(const GrayRegion& region);

// The region written into output as Table_Bina_Ex writes its result (rows
// bottom-up, outputStride bytes each, the leftmost column in the most
// significant bit, a set bit white): 255 white, anything else black. Bits
// past the region's last column are set.
void copyBilevel(const GrayRegion& region, uint8_t* output, int32_t outputStride);

// Binarizes the region into output at the setting's contrast. The
// arguments are Table_Bina_Ex's but for the contrast. Given a value this is
// one call (spread over the executor when it has more than one thread);
// auto takes a black and white region as it is, and chooses the contrast of
// any other, its trials spread over the executor as a call is. With
// analysis, the call that made the output is observed and recorded there
// (for a region taken as it is, a call at contrast 0, whose output is not
// used), on the caller's thread. Throws std::bad_alloc only when the
// record itself cannot be had.
PageContrast binarizeAtSetting(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                               int32_t regionX, int32_t regionY, int32_t regionWidth,
                               int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                               int32_t outputStride, ContrastSetting setting, Executor* executor,
                               PageAnalysis* analysis);

}  // namespace morvane::frontend

#endif
