// Fuzz target for the command's JPEG reader.
#include "image_reader_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return morvane::fuzzing::fuzzReader(morvane::imageio::decodeJpeg,
                                        morvane::imageio::InputFormat::Jpeg, data, size);
}
