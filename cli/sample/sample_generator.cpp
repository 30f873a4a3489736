// Writes the bundled sample form: morvane_sample [OUTPUT.png]
#include <cstdio>

#include "files/output_file.h"
#include "imageio/image_io.h"
#include "sample/sample_form.h"

// Draws and encodes the whole form in memory before the output file is opened, writes it, then
// commits; an exception from drawing, encoding or writing ends in a message naming the path and
// exit status 1.
int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "samples/form.png";
    try {
        const std::vector<uint8_t> bytes =
            morvane::imageio::encodeGrayPng(morvane::sample::generateSampleForm());
        morvane::imageio::OutputFile file(path);
        file.write(bytes.data(), bytes.size());
        file.commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvane_sample: %s: %s\n", path, e.what());
        return 1;
    }
    return 0;
}
