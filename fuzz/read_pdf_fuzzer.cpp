// Fuzz target for the command's PDF reader. Pages that are not one scanned
// image are rendered at 18 dpi, so that an execution stays quick; the
// memory bound holds at any resolution.
#include "image_reader_fuzzer.h"
#include "imageio/image_io.h"

namespace {

std::vector<morvane::imageio::GrayImage> decodeQuickly(const uint8_t* data, std::size_t size,
                                                       const morvane::imageio::ReadLimits& limits) {
    morvane::imageio::ReadLimits quick = limits;
    quick.pdfRenderDpi = 18;
    return morvane::imageio::decodePdf(data, size, quick);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return morvane::fuzzing::fuzzReader(decodeQuickly, morvane::imageio::InputFormat::Pdf, data,
                                        size);
}
