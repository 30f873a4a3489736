// Fuzz target for the command's PNG reader, whose fast path must read every
// input as libpng alone does: the same page, or the same kind of error.
#include "image_reader_fuzzer.h"
#include "imageio/png_fast.h"

namespace {

// The kind means something only when ok is false, and the pages only when it is true.
struct Outcome {
    bool ok = false;
    morvane::imageio::ErrorKind kind = morvane::imageio::ErrorKind::Unreadable;
    std::vector<morvane::imageio::GrayImage> pages;
};

template <typename Decode>
Outcome outcomeOf(Decode decode) {
    // Setting ok after decode returns leaves it false on a throw. Exceptions other than ImageError
    // pass through and end the run.
    Outcome o;
    try {
        o.pages = decode();
        o.ok = true;
    } catch (const morvane::imageio::ImageError& e) {
        o.kind = e.kind();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace morvane;
    // Returns for refused inputs too, so the comparison below also covers errors.
    fuzzing::fuzzReader(imageio::decodePng, imageio::InputFormat::Png, data, size);
    // Both decoders must get the same limits, or they could disagree on a page's size alone.
    const imageio::ReadLimits limits = fuzzing::fuzzLimits(imageio::InputFormat::Png);
    const Outcome reader = outcomeOf([&] { return imageio::decodePng(data, size, limits); });
    const Outcome libpng =
        outcomeOf([&] { return imageio::detail::decodePngWithLibpng(data, size, limits); });
    if (reader.ok != libpng.ok) fuzzing::readerFailure("the reader and libpng disagree on a file");
    if (!reader.ok && reader.kind != libpng.kind)
        fuzzing::readerFailure("the reader and libpng refuse a file with different kinds");
    if (reader.ok) {
        // A PNG holds one page; at() throws should either list be empty.
        const imageio::GrayImage& a = reader.pages.at(0);
        const imageio::GrayImage& b = libpng.pages.at(0);
        // The resolution is compared here because fuzzReader checks only size and pixels.
        if (a.width != b.width || a.height != b.height || a.dpiX != b.dpiX || a.dpiY != b.dpiY ||
            a.pixels != b.pixels)
            fuzzing::readerFailure("the reader and libpng give different pages");
    }
    return 0;
}
