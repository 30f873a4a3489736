#include "page_contrast.h"

#include <cstddef>
#include <cstring>

#include "morvane.h"
#include "pipeline/pipeline.h"
#include "pipeline/validate.h"

namespace morvane::frontend {
namespace {

const uint8_t* regionRow(const GrayRegion& region, int32_t r) {
    return region.image +
           static_cast<std::ptrdiff_t>(region.imageHeight - 1 - (region.y + r)) *
               region.imageStride +
           region.x;
}

}  // namespace

const char* contrastSourceName(ContrastSource source) {
    switch (source) {
        case ContrastSource::given: return "given";
        case ContrastSource::chosen: return "auto";
        case ContrastSource::bilevel: return "bilevel";
    }
    return "given";
}

bool regionIsBilevel(const GrayRegion& region) {
    for (int32_t r = 0; r < region.height; ++r) {
        const uint8_t* row = regionRow(region, r);
        // Branch-free over the row, so that a page of gray is refused at
        // the speed of a read rather than a pixel at a time.
        uint32_t misfit = 0;
        for (int32_t c = 0; c < region.width; ++c)
            misfit |= static_cast<uint32_t>(static_cast<uint8_t>(row[c] + 1) > 1);
        if (misfit != 0) return false;
    }
    return true;
}

void copyBilevel(const GrayRegion& region, uint8_t* output, int32_t outputStride) {
    const int32_t fullBytes = region.width / 8;
    const int32_t tail = region.width % 8;
    for (int32_t r = 0; r < region.height; ++r) {
        const uint8_t* from = regionRow(region, r);
        // The output's rows are bottom-up too: region row r is output row
        // height - 1 - r counted from the buffer's start.
        uint8_t* to = output + static_cast<std::ptrdiff_t>(region.height - 1 - r) * outputStride;
        // Eight pixels a byte, the leftmost in the top bit, without a branch
        // a pixel.
        for (int32_t b = 0; b < fullBytes; ++b) {
            const uint8_t* eight = from + 8 * b;
            uint32_t bits = 0;
            for (int32_t k = 0; k < 8; ++k) bits = (bits << 1) | uint32_t{eight[k] == 255};
            to[b] = static_cast<uint8_t>(bits);
        }
        if (tail != 0) {
            // The bits past the last column are white, as the library leaves them.
            uint32_t bits = 0;
            for (int32_t k = 0; k < 8; ++k)
                bits = (bits << 1) | uint32_t{k >= tail || from[8 * fullBytes + k] == 255};
            to[fullBytes] = static_cast<uint8_t>(bits);
        }
    }
}

PageContrast binarizeAtSetting(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                               int32_t regionX, int32_t regionY, int32_t regionWidth,
                               int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                               int32_t outputStride, ContrastSetting setting, Executor* executor,
                               PageAnalysis* analysis) {
    Executor* spread = executor != nullptr && executor->threads() > 1 ? executor : nullptr;
    auto call = [&](int32_t contrast) {
        if (analysis != nullptr) {
            *analysis = analyzeCall(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                                    regionHeight, output, outputSize, outputStride, contrast);
            return analysis->result;
        }
        if (spread != nullptr)
            return binarizeShared(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                                  regionHeight, output, outputSize, outputStride, contrast,
                                  *spread);
        return Table_Bina_Ex(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                             regionHeight, output, outputSize, outputStride, contrast);
    };

    PageContrast page;
    if (setting) {
        page.contrast = *setting;
        page.result = call(*setting);
        return page;
    }

    const GrayRegion region = {image,   imageStride, imageHeight, regionX,
                               regionY, regionWidth, regionHeight};
    // A region taken as it is must pass a call's checks first (they read
    // no pixel), so that auto refuses what a call refuses.
    page.result = validateArguments(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                                    regionHeight, output, outputSize, outputStride, 0);
    if (page.result != RESULT_OK) return page;
    if (regionIsBilevel(region)) {
        page.source = ContrastSource::bilevel;
        // The record's call first: it writes the output, which the region
        // then replaces.
        if (analysis != nullptr) page.result = call(0);
        if (page.result == RESULT_OK) copyBilevel(region, output, outputStride);
        return page;
    }

    page.source = ContrastSource::chosen;
    const ContrastChoice choice =
        binarizeChosenContrast(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                               regionHeight, output, outputSize, outputStride, spread);
    page.result = choice.result;
    page.contrast = choice.contrast;
    page.trials = choice.trials;
    // The record is that of a call at the chosen contrast, which writes the
    // same bits as the choice left.
    if (page.result == RESULT_OK && analysis != nullptr) page.result = call(page.contrast);
    return page;
}

}  // namespace morvane::frontend
