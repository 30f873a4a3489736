// Fuzz target for the command's PNM reader.
#include "image_reader_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return morvane::fuzzing::fuzzReader(morvane::imageio::decodePnm,
                                        morvane::imageio::InputFormat::Pnm, data, size);
}
