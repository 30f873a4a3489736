// Writes the bundled sample form: morvane_sample [OUTPUT.png]
#include <cstdio>

#include "image_io.h"
#include "sample_form.h"

// Draws, encodes and writes in one expression; an exception from these steps is reported on stderr
// together with the path and becomes exit status 1.
int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "samples/form.png";
    try {
        morvane::imageio::writeFileAtomically(
            path, morvane::imageio::encodeGrayPng(morvane::sample::generateSampleForm()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvane_sample: %s: %s\n", path, e.what());
        return 1;
    }
    return 0;
}
