/*
 * Splits one binarization into an analysis that is kept and renders that reuse it. Both prepare
 * forms end in analyse, which fills the members; render and renderAlone end in renderWith, which
 * only reads them. status_ is the gate between the two halves: kernels_ is null until the argument
 * checks of a prepare have passed, and renderWith dereferences it only once status_ is RESULT_OK.
 */
#include "pipeline/prepared_page.h"

#include <utility>

#include "morvane.h"
#include "pipeline/validate.h"

namespace morvane {

// The source keeps its old stride and kernel pointer while its cell list is handed over, so its
// status_ is exchanged for RESULT_BAD_ARGUMENT, which stops any render from it.
PreparedPage::PreparedPage(PreparedPage&& other) noexcept
    : status_(std::exchange(other.status_, RESULT_BAD_ARGUMENT)),
      outputStride_(other.outputStride_),
      kernels_(other.kernels_),
      analysis_(std::move(other.analysis_)),
      bands_(std::move(other.bands_)) {}

PreparedPage& PreparedPage::operator=(PreparedPage&& other) noexcept {
    // Assigning a page to itself is skipped, so that no member is moved onto itself.
    if (this != &other) {
        status_ = std::exchange(other.status_, RESULT_BAD_ARGUMENT);
        outputStride_ = other.outputStride_;
        kernels_ = other.kernels_;
        analysis_ = std::move(other.analysis_);
        bands_ = std::move(other.bands_);
    }
    return *this;
}

int32_t PreparedPage::prepare(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                              int32_t regionX, int32_t regionY, int32_t regionWidth,
                              int32_t regionHeight, const uint8_t* output, uint32_t outputSize,
                              int32_t outputStride, const KernelTable& kernels,
                              PipelineObserver* observer) {
    // With a null executor analyse takes no bands, so the 0 passed for smallestSharedPage is never
    // read.
    return analyse(image, imageStride, imageHeight, regionX, regionY, regionWidth, regionHeight,
                   output, outputSize, outputStride, nullptr, kernels, 0, observer);
}

int32_t PreparedPage::prepare(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                              int32_t regionX, int32_t regionY, int32_t regionWidth,
                              int32_t regionHeight, const uint8_t* output, uint32_t outputSize,
                              int32_t outputStride, Executor& executor, const KernelTable& kernels,
                              int64_t smallestSharedPage, PipelineObserver* observer) {
    return analyse(image, imageStride, imageHeight, regionX, regionY, regionWidth, regionHeight,
                   output, outputSize, outputStride, &executor, kernels, smallestSharedPage,
                   observer);
}

int32_t PreparedPage::analyse(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                              int32_t regionX, int32_t regionY, int32_t regionWidth,
                              int32_t regionHeight, const uint8_t* output, uint32_t outputSize,
                              int32_t outputStride, Executor* executor, const KernelTable& kernels,
                              int64_t smallestSharedPage, PipelineObserver* observer) {
    // What an earlier prepare kept goes first, so that a failure leaves
    // nothing of it to render from.
    *this = PreparedPage();
    RegionView region = {};
    // Contrast 0 is always within the limits, so only the other arguments can fail here;
    // renderWith tests the real contrast. The code is kept in status_ for later renders to return.
    status_ = locateRegion(image, imageStride, imageHeight, regionX, regionY, regionWidth,
                           regionHeight, output, outputSize, outputStride, 0, &region);
    if (status_ != RESULT_OK) return status_;
    outputStride_ = outputStride;
    kernels_ = &kernels;
    // The bands' memory ahead of the analysis's own requests, as a shared
    // call takes it.
    const CallBands* const bands =
        executor ? bands_.take(regionWidth, regionHeight, *executor, smallestSharedPage) : nullptr;
    // bands points into the member bands_, not to a local, so the same work memory is still there
    // for render.
    const int32_t analysed = analyseRegion(region, &analysis_, observer, kernels, bands);
    if (analysed != RESULT_OK) {
        // A refused request: nothing is kept to render from.
        *this = PreparedPage();
        // The reset has just set status_ to RESULT_BAD_ARGUMENT, so the real code is stored after
        // it; in the other order it would be lost.
        status_ = analysed;
    }
    return status_;
}

int32_t PreparedPage::renderWith(int32_t contrast, uint8_t* output, uint32_t outputSize,
                                 PipelineObserver* observer, const CallBands* bands) const {
    // The order of the call's checks: the contrast comes before the output,
    // and every argument but these two passed (or failed) in prepare.
    if (contrast > kContrastLimit || contrast < -kContrastLimit) return RESULT_BAD_ARGUMENT;
    if (status_ != RESULT_OK) return status_;
    const RegionView& region = analysis_.region;
    // The product is taken in 64 bits because a stride times a height can overflow int32_t. The
    // size must match exactly: with a stride of 100 and a region 50 rows high, 5000 passes and
    // 5001 is refused.
    if (output == nullptr ||
        static_cast<int64_t>(outputSize) != static_cast<int64_t>(outputStride_) * region.height) {
        return RESULT_BAD_OUTPUT;
    }
    const OutputBitmap bitmap = locateBitmap(output, outputStride_, region.width, region.height);
    return renderRegion(analysis_, bitmap, output, outputSize, contrast, observer, *kernels_,
                        bands);
}

int32_t PreparedPage::render(int32_t contrast, uint8_t* output, uint32_t outputSize,
                             PipelineObserver* observer) {
    // When prepare took no bands, this passes null and runs just as renderAlone does.
    return renderWith(contrast, output, outputSize, observer, bands_.bands());
}

int32_t PreparedPage::renderAlone(int32_t contrast, uint8_t* output, uint32_t outputSize,
                                  PipelineObserver* observer) const {
    // Null bands keep the shared work memory out of the call, so concurrent calls have only data
    // they read in common.
    return renderWith(contrast, output, outputSize, observer, nullptr);
}

}  // namespace morvane
