// Output bytes: every writer appends to a ByteSink, page by page
// (output_file.h's OutputFile is the one that writes a file safely).
#ifndef MORVANE_CLI_IMAGEIO_BYTE_SINK_H
#define MORVANE_CLI_IMAGEIO_BYTE_SINK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/image.h"

namespace morvane::imageio {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Throws ImageError (WriteFailed) when the bytes cannot be kept.
    virtual void write(const uint8_t* bytes, std::size_t count) = 0;
};

class VectorSink : public ByteSink {
public:
    explicit VectorSink(std::vector<uint8_t>* out) : out_(out) {}
    void write(const uint8_t* bytes, std::size_t count) override {
        out_->insert(out_->end(), bytes, bytes + count);
    }

private:
    std::vector<uint8_t>* out_;
};

}  // namespace morvane::imageio

#endif
