// Pages, one at a time: the reader every format gives (formats.h finds the
// format from the file's first bytes and opens its reader), and the whole
// file at once for tests and small uses.
#ifndef MORVANE_CLI_IMAGEIO_PAGE_READER_H
#define MORVANE_CLI_IMAGEIO_PAGE_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageio/byte_source.h"
#include "imageio/image.h"

namespace morvane::imageio {

// Called by a reader once a page's size is known and before any buffer of
// that size is taken; it may wait (the command's memory budget) or throw.
using PageAdmission = std::function<void(int32_t width, int32_t height)>;

class PageReader {
public:
    virtual ~PageReader() = default;
    // The number of pages, from the file's headers (PNG and JPEG: 1).
    virtual int64_t pageCount() = 0;
    // Decodes the next page; false after the last. The page's pixels grow
    // as its rows are decoded, so a header's claim costs nothing until the
    // data is there.
    virtual bool next(GrayImage* page, const PageAdmission& admit = {}) = 0;
    // The next page straight into the library's layout, in page's buffer:
    // the pixels of next() laid out by layOut. That is what the default
    // does, through staging (which it leaves empty, its memory kept for the
    // next page); a reader whose rows can be decoded into place does it in
    // one copy.
    virtual bool nextLaidOut(LaidOutPage* page, GrayImage* staging,
                             const PageAdmission& admit = {});
    // What a person may want to know about how the last page was read (a
    // PDF page rendered rather than taken at its pixels, a file repaired),
    // one line each; usually none.
    virtual std::vector<std::string> notes() const { return {}; }
    // The bytes the reader takes for the page being read beyond the page
    // and its layout (a renderer's pictures, a second buffer to turn the
    // page upright), known when the admission is called: the admission
    // counts them in the page's share.
    virtual uint64_t workingBytes() const { return 0; }
};

// Detects the format from the first bytes. The source must outlive the reader.
std::unique_ptr<PageReader> openPages(std::shared_ptr<const ByteSource> source,
                                      const ReadLimits& limits = {});

// Detects the format and decodes every page.
std::vector<GrayImage> decodeImage(const uint8_t* data, std::size_t size,
                                   const ReadLimits& limits = {});
std::vector<GrayImage> readImageFile(const std::string& path, const ReadLimits& limits = {});

}  // namespace morvane::imageio

#endif
