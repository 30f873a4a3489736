// One page region analysed once and rendered at any contrast. Everything a
// call does before the contrast shift (the histogram and its modes, the
// rules, the background, Otsu, the shaded cells, the base threshold and its
// replacement, the edge threshold, the block tolerance) does not depend on
// the contrast: prepare runs it once and keeps what the later stages need;
// each render then runs the white fill, the shift, edge marking, the block
// stage and the surface for one contrast. A render gives exactly the result
// code and the bytes of Table_Bina_Ex with the same arguments and that
// contrast, whatever was rendered before it. Not exported: for tools that
// try several contrasts on one page.
#ifndef MORVANE_PIPELINE_PREPARED_PAGE_H
#define MORVANE_PIPELINE_PREPARED_PAGE_H

#include <cstdint>

#include "common/executor.h"
#include "common/kernel_table.h"
#include "common/types.h"
#include "morvane.h"
#include "pipeline/observer.h"
#include "pipeline/pipeline.h"

namespace morvane {

// prepare, then any number of renders:
//
//   PreparedPage page;
//   int32_t code = page.prepare(image, ..., output, outputSize, outputStride, kernels);
//   code = page.render(contrast, output, outputSize);   // Table_Bina_Ex(..., contrast)
//
// The source image must stay as it was until the last render (edge marking
// and the block stage read it again), and the kernel table and the executor
// given to prepare must outlive the renders. The page owns its cell list and
// the bands' work memory and releases them when it is destroyed or prepared
// again; it keeps nothing anywhere else.
//
// Heap requests: prepare makes those of a call up to the cell list (with an
// executor, the bands' work memory first, as binarizeShared does), each
// render those of the block stage, so prepare followed by one render makes
// the requests of one call in the same order.
class PreparedPage {
public:
    PreparedPage() = default;
    PreparedPage(const PreparedPage&) = delete;
    PreparedPage& operator=(const PreparedPage&) = delete;
    // A page moved from is as if never prepared.
    PreparedPage(PreparedPage&& other) noexcept;
    PreparedPage& operator=(PreparedPage&& other) noexcept;
    ~PreparedPage() = default;

    // Checks the arguments as Table_Bina_Ex does with contrast 0 and analyses
    // the region on the caller's thread. RESULT_OK; the check's result code;
    // or RESULT_NO_MEMORY when the sweep's buffers or the cell list were
    // refused. Never writes the output (it is checked, for its size and
    // stride, which every render's output must share). The observer sees
    // the histogram, modes, rules, background and cells, once each.
    [[nodiscard]] int32_t prepare(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                                  int32_t regionX, int32_t regionY, int32_t regionWidth,
                                  int32_t regionHeight, const uint8_t* output, uint32_t outputSize,
                                  int32_t outputStride, const KernelTable& kernels,
                                  PipelineObserver* observer = nullptr);

    // The same with the page spread over the executor as binarizeShared
    // spreads it: the sweep and the cell search here, the block stage in
    // render. The bands' work memory is taken first and kept for the
    // renders; refused (or with one band, or a region of fewer than
    // smallestSharedPage pixels), the page runs on the caller's thread.
    [[nodiscard]] int32_t prepare(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                                  int32_t regionX, int32_t regionY, int32_t regionWidth,
                                  int32_t regionHeight, const uint8_t* output, uint32_t outputSize,
                                  int32_t outputStride, Executor& executor,
                                  const KernelTable& kernels,
                                  int64_t smallestSharedPage = kSmallestSharedPage,
                                  PipelineObserver* observer = nullptr);

    // Renders contrast (-50 ... 50) into output, a buffer of the size and
    // stride that prepare checked: the result code and the bytes of
    // Table_Bina_Ex with prepare's arguments and this contrast. In the order
    // of the call's checks: RESULT_BAD_ARGUMENT for a contrast out of range,
    // then prepare's result when it was not RESULT_OK (the output
    // untouched), then RESULT_BAD_OUTPUT for a null output or another size.
    // On RESULT_NO_MEMORY from the block stage the output is white but for
    // the edge marks. The observer sees the thresholds and the block rows.
    // Spread over prepare's executor when it had one; one render at a time,
    // as the renders share the bands' memory.
    [[nodiscard]] int32_t render(int32_t contrast, uint8_t* output, uint32_t outputSize,
                                 PipelineObserver* observer = nullptr);

    // render on the caller's thread alone. Reads the page and changes
    // nothing in it, so that renders into different outputs may run at the
    // same time on different threads.
    [[nodiscard]] int32_t renderAlone(int32_t contrast, uint8_t* output, uint32_t outputSize,
                                      PipelineObserver* observer = nullptr) const;

    // The result of the last prepare; RESULT_BAD_ARGUMENT before the first.
    [[nodiscard]] int32_t status() const { return status_; }

    // What a rule that chooses the contrast may read, meaningful after a
    // prepare that returned RESULT_OK (the histogram and the Otsu threshold
    // are zero otherwise). The region histogram: 256 counts, levels 0 and 1
    // cleared, adding up to pixelCount().
    [[nodiscard]] const HistogramCount* histogram() const { return analysis_.histogram; }
    [[nodiscard]] HistogramCount pixelCount() const { return analysis_.pixelCount; }
    // Otsu's threshold of the region histogram, as the shaded-cell stage and
    // the replacement rule see it (before the edge threshold's refinement).
    [[nodiscard]] int32_t otsuThreshold() const { return analysis_.thresholds.otsuThreshold; }
    // The thresholds a render of contrast uses, as an observer of it sees them.
    [[nodiscard]] ThresholdTrace thresholds(int32_t contrast) const {
        return shiftedThresholds(analysis_, contrast);
    }

private:
    [[nodiscard]] int32_t analyse(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                                  int32_t regionX, int32_t regionY, int32_t regionWidth,
                                  int32_t regionHeight, const uint8_t* output, uint32_t outputSize,
                                  int32_t outputStride, Executor* executor,
                                  const KernelTable& kernels, int64_t smallestSharedPage,
                                  PipelineObserver* observer);
    [[nodiscard]] int32_t renderWith(int32_t contrast, uint8_t* output, uint32_t outputSize,
                                     PipelineObserver* observer, const CallBands* bands) const;

    int32_t status_ = RESULT_BAD_ARGUMENT;
    int32_t outputStride_ = 0;
    const KernelTable* kernels_ = nullptr;
    RegionAnalysis analysis_;
    BandMemory bands_;  // none when the page runs on the caller's thread
};

}  // namespace morvane

#endif
