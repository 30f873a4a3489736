// The formats the command reads and writes, one row each: the first bytes
// that name it, its page reader, the memory that reader may take, the file
// names it goes by, and what it writes. Everything that depends on a format
// looks it up here, so that a format is added by its own files and one row.
#ifndef MORVANE_CLI_IMAGEIO_FORMATS_H
#define MORVANE_CLI_IMAGEIO_FORMATS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/byte_sink.h"
#include "imageio/byte_source.h"
#include "imageio/image.h"
#include "imageio/page_reader.h"

namespace morvane::imageio {

enum class InputFormat { Unknown, Png, Tiff, Jpeg, Pnm, Pdf, Webp };
enum class OutputFormat { Png, Tiff, Pbm, Pdf };

// The pages of one output file, written one by one; finish() completes the
// file. Nothing of it is in place until its OutputFile is committed.
class PageWriter {
public:
    virtual ~PageWriter() = default;
    virtual void addPage(const BilevelImage& page) = 0;
    virtual void finish() {}
};

// The file a writer fills: its bytes go to sink, whose seekable descriptor
// is fd (TIFF goes back to link each page's directory).
struct WriteTarget {
    ByteSink& sink;
    int fd;
};

// The extensions a format goes by, lower case with their dot; the list ends
// at the first null.
using ExtensionList = const char* const[5];

struct FormatRow {
    InputFormat input;
    const char* name;  // as messages name it
    // True when a file's first bytes (at most kFormatHeadBytes) are this format's.
    bool (*named)(const uint8_t* head, std::size_t size);
    // Its page reader over the source, which must outlive it.
    std::unique_ptr<PageReader> (*open)(std::shared_ptr<const ByteSource> source,
                                        const ReadLimits& limits);
    // readerMemoryBound's terms: bytes for each byte of the file, and for each
    // pixel of the largest page whatever the file's size.
    uint64_t boundPerFileByte;
    uint64_t boundPerPagePixel;
    ExtensionList readExtensions;
    // What a file of this format is binarized into when neither --format nor
    // an output name says.
    OutputFormat besideOutput;

    // Writing, for the formats that are written (writes false: the rest is unused).
    bool writes;
    OutputFormat output;
    ExtensionList writeExtensions;  // the first is the one outputs are named with
    bool onePagePerFile;            // a file holds one page: pages are numbered files
    // A writer of a file of pageCount pages.
    std::unique_ptr<PageWriter> (*openWriter)(const WriteTarget& target, int64_t pageCount);
};

// Every row, in the order in which messages list the written formats.
struct FormatTable {
    const FormatRow* first;
    std::size_t count;
    const FormatRow* begin() const { return first; }
    const FormatRow* end() const { return first + count; }
};
FormatTable formatTable();

// The row of a format read; null for Unknown.
const FormatRow* rowOf(InputFormat format);
// The row of a format written.
const FormatRow& rowOf(OutputFormat format);

// The format named by the first bytes of a file (at most kFormatHeadBytes are looked at).
inline constexpr std::size_t kFormatHeadBytes = 16;
InputFormat detectFormat(const uint8_t* data, std::size_t size);

// Every extension of a format read, as readExtensions spells them.
std::vector<std::string> readableExtensions();

// The most memory a reader takes for one page of a file of fileBytes bytes,
// whatever its headers claim: what the data can expand to under the format's
// codecs (deflate 1 : 1032 and 1-bit pixels for PNG; Group 4, ZSTD and the
// like for TIFF; JPEG's coefficients and rows; PNM's 8 pixels a byte; for
// WebP, whose codecs can fill any page from a few bytes, RGBA and gray of a
// page of maxPixels and the file; for PDF, TIFF's bound for its objects and
// streams plus a rendered page of maxPixels), plus the rows of the widest
// page and upFrontBytes. The fuzz harnesses hold the readers to it.
uint64_t readerMemoryBound(InputFormat format, uint64_t fileBytes, const ReadLimits& limits);

// The output format an extension names (".png", ".tif", ".tiff", ".pbm",
// ".pdf", with or without its dot), compared without case; false when it
// names none.
bool outputFormatForExtension(const std::string& extension, OutputFormat* format);
// The extension an output of the format is named with.
const char* extensionFor(OutputFormat format);
// What an input file is binarized into by default: by its name's extension
// (a name the table does not know: PNG), or by its first bytes.
OutputFormat besideOutputForName(const std::string& extension);
OutputFormat besideOutputForBytes(const ByteSource& source);

}  // namespace morvane::imageio

#endif
