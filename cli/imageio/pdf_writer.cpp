// qpdf's headers ask which PointerHolder era the code is written for: the
// one of std::shared_ptr only.
#define POINTERHOLDER_TRANSITION 4

#include "imageio/pdf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <qpdf/Pipeline.hh>
#include <qpdf/QUtil.hh>
#include <string>

#include "imageio/pdf_support.h"
#include "imageio/tiff_io.h"

namespace morvane::imageio {

using detail::kPointsPerInch;
using detail::ScratchFile;
using detail::TiffHandle;

// The Group 4 data are the TIFF writer's, read back from a one-page TIFF.
std::vector<uint8_t> encodeG4Strip(const BilevelImage& page) {
    ScratchFile scratch;
    {
        TiffG4Writer writer(scratch.fd(), 1);
        writer.addPage(page);
        writer.finish();
    }
    TiffHandle tif(scratch.openTiff("r"));
    if (!tif || TIFFNumberOfStrips(tif.get()) != 1)
        throw ImageError(ErrorKind::WriteFailed, "PDF writer: cannot read back the Group 4 data");
    const uint64_t count = TIFFGetStrileByteCount(tif.get(), 0);
    std::vector<uint8_t> strip(static_cast<std::size_t>(count));
    if (count > 0 && TIFFReadRawStrip(tif.get(), 0, strip.data(), static_cast<tmsize_t>(count)) !=
                         static_cast<tmsize_t>(count))
        throw ImageError(ErrorKind::WriteFailed, "PDF writer: cannot read back the Group 4 data");
    return strip;
}

namespace {

class SinkPipeline : public Pipeline {
public:
    explicit SinkPipeline(ByteSink& sink) : Pipeline("output", nullptr), sink_(sink) {}
    void write(unsigned char const* data, std::size_t length) override {
        sink_.write(data, length);
    }
    void finish() override {}

private:
    ByteSink& sink_;
};

// Each page's Group 4 data wait in an unlinked temporary file until the
// PDF is written, so that a long run holds no more than one page's data.
// The file is made in $TMPDIR (/tmp when it is unset or empty), where the
// user says temporary data belong, and unlinked at once, so that nothing
// stays behind however the process ends.
class Spool {
public:
    Spool() {
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
        std::string path = folder + "/.morvane-pdf.XXXXXX";
        fd_ = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw ImageError(ErrorKind::WriteFailed,
                             "PDF writer: cannot make a temporary file in " + folder + ": " +
                                 std::strerror(errno));
        ::unlink(path.c_str());
    }
    ~Spool() { ::close(fd_); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Where the bytes went.
    uint64_t append(const std::vector<uint8_t>& bytes) {
        const uint64_t at = size_;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::pwrite(fd(), bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw ImageError(
                    ErrorKind::WriteFailed,
                    std::string("PDF writer: temporary file: ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
        size_ += bytes.size();
        return at;
    }

    void copy(uint64_t at, uint64_t count, Pipeline* out) {
        uint8_t chunk[65536];
        while (count > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<uint64_t>(count, sizeof chunk));
            const ssize_t n = ::pread(fd(), chunk, want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;  // also seen after qpdf is done, whatever it makes of the throw
                throw ImageError(ErrorKind::WriteFailed,
                                 "PDF writer: cannot read back a page's data");
            }
            out->write(chunk, static_cast<std::size_t>(n));
            at += static_cast<uint64_t>(n);
            count -= static_cast<uint64_t>(n);
        }
        out->finish();
    }
    bool failed() const { return failed_; }

private:
    int fd() const { return fd_; }

    int fd_ = -1;
    uint64_t size_ = 0;
    bool failed_ = false;
};

// Each byte written, counted: where the next object starts.
class CountingSink {
public:
    explicit CountingSink(ByteSink& sink) : pipeline_(sink) {}
    void write(const std::string& text) {
        pipeline_.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        written_ += text.size();
    }
    void copy(Spool& spool, uint64_t count) {
        spool.copy(0, count, &pipeline_);
        written_ += count;
    }
    uint64_t written() const { return written_; }

private:
    SinkPipeline pipeline_;
    uint64_t written_ = 0;
};

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string number(double v) { return QUtil::double_to_string(v, 4, true); }

// A cross-reference entry: 20 bytes, the object's offset in the file.
std::string xrefEntry(uint64_t offset) {
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(offset));
    return entry;
}

// Objects 1 and 2 are the catalog and the page tree, written last; page i
// (from 0) is object 3 + 3i, its image and its content the two after it.
constexpr int64_t kFirstPageObject = 3;
constexpr int64_t kObjectsPerPage = 3;
// The header: the version, then a comment of bytes above 127 that marks the
// file as binary. Its length is fixed, so that every object's place in the
// file is known as it is spooled.
// The largest page side readers take, in units of user space.
constexpr double kMaxPageUnits = 14400;
const std::string kHeader = "%PDF-1.4\n%\xBF\xF7\xA2\xFE\n";

}  // namespace

// The file is written by the writer itself, not built as an object model:
// each page's objects go to a spool on disk as the page comes (its
// dictionaries and its Group 4 data), their cross-reference entries to a
// second one, so that a writer of ten thousand pages holds no more memory
// than one of a single page. finish() writes the header, the spooled
// objects, the page tree and the table.
struct PdfG4Writer::State {
    ByteSink* sink = nullptr;
    Spool objects;  // the pages' objects, as they stand after the header
    Spool xref;     // their cross-reference entries
    uint64_t objectBytes = 0;
    uint64_t xrefBytes = 0;
    int64_t pages = 0;
    bool userUnit = false;  // a page has one: the file is PDF 1.6
    bool finished = false;

    void spoolBytes(const std::vector<uint8_t>& bytes) {
        objects.append(bytes);
        objectBytes += bytes.size();
    }
    // An object numbered number, its cross-reference entry with it.
    void spoolObject(int64_t number, const std::string& text) {
        xref.append(bytesOf(xrefEntry(kHeader.size() + objectBytes)));
        xrefBytes += 20;
        spoolBytes(bytesOf(std::to_string(number) + " 0 obj\n" + text));
    }
};

PdfG4Writer::PdfG4Writer(ByteSink& sink) : state_(std::make_unique<State>()) {
    state_->sink = &sink;
}

PdfG4Writer::~PdfG4Writer() = default;

void PdfG4Writer::addPage(const BilevelImage& page) {
    State& s = *state_;
    if (s.finished) throw ImageError(ErrorKind::WriteFailed, "PDF writer: already finished");
    const std::vector<uint8_t> strip = encodeG4Strip(page);
    const double dpiX = page.dpiX > 0 ? page.dpiX : kPdfDefaultDpi;
    const double dpiY = page.dpiY > 0 ? page.dpiY : kPdfDefaultDpi;
    // Readers take pages of at most 14 400 units a side; a larger page (a
    // 2 dpi scan) is given a /UserUnit, the points one unit stands for, of
    // the smallest whole number that brings it within.
    const double unit = std::max(1.0, std::ceil(std::max(page.width * kPointsPerInch / dpiX,
                                                         page.height * kPointsPerInch / dpiY) /
                                                kMaxPageUnits));
    const double width = page.width * kPointsPerInch / dpiX / unit;
    const double height = page.height * kPointsPerInch / dpiY / unit;
    if (unit > 1) s.userUnit = true;
    const int64_t first = kFirstPageObject + kObjectsPerPage * s.pages;
    const std::string w = std::to_string(page.width);
    const std::string h = std::to_string(page.height);
    s.spoolObject(first, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 " + number(width) + " " +
                             number(height) + " ]" +
                             (unit > 1 ? " /UserUnit " + number(unit) : std::string()) +
                             " /Resources << /XObject << /Im0 " + std::to_string(first + 1) +
                             " 0 R >> >> /Contents " + std::to_string(first + 2) +
                             " 0 R >>\nendobj\n");
    // Black runs decode to 0, black in DeviceGray: ink shows black.
    s.spoolObject(first + 1,
                  "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                      " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                      "/DecodeParms << /K -1 /Columns " +
                      w + " /Rows " + h + " /BlackIs1 false >> /Length " +
                      std::to_string(strip.size()) + " >>\nstream\n");
    s.spoolBytes(strip);
    s.spoolBytes(bytesOf("\nendstream\nendobj\n"));
    const std::string content =
        "q " + number(width) + " 0 0 " + number(height) + " 0 0 cm /Im0 Do Q";
    s.spoolObject(first + 2, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                                 content + "\nendstream\nendobj\n");
    ++s.pages;
}

void PdfG4Writer::finish() {
    State& s = *state_;
    if (s.finished) return;
    s.finished = true;
    CountingSink out(*s.sink);
    std::string header = kHeader;
    if (s.userUnit) header[7] = '6';
    out.write(header);
    out.copy(s.objects, s.objectBytes);
    const uint64_t catalog = out.written();
    out.write("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    const uint64_t tree = out.written();
    out.write("2 0 obj\n<< /Type /Pages /Count " + std::to_string(s.pages) + " /Kids [");
    std::string kids;
    for (int64_t i = 0; i < s.pages; ++i) {
        kids += " " + std::to_string(kFirstPageObject + kObjectsPerPage * i) + " 0 R";
        if (kids.size() > 4096 || i + 1 == s.pages) {
            out.write(kids);
            kids.clear();
        }
    }
    out.write(" ] >>\nendobj\n");
    const uint64_t table = out.written();
    const int64_t objects = kFirstPageObject + kObjectsPerPage * s.pages;
    out.write("xref\n0 " + std::to_string(objects) + "\n0000000000 65535 f \n" +
              xrefEntry(catalog) + xrefEntry(tree));
    out.copy(s.xref, s.xrefBytes);
    out.write("trailer\n<< /Size " + std::to_string(objects) + " /Root 1 0 R >>\nstartxref\n" +
              std::to_string(table) + "\n%%EOF\n");
}

std::vector<uint8_t> encodeBilevelPdfG4(const std::vector<BilevelImage>& pages) {
    std::vector<uint8_t> bytes;
    VectorSink sink(&bytes);
    PdfG4Writer writer(sink);
    for (const BilevelImage& page : pages) writer.addPage(page);
    writer.finish();
    return bytes;
}

namespace {

class PdfWriter : public PageWriter {
public:
    explicit PdfWriter(ByteSink& sink) : writer_(sink) {}
    void addPage(const BilevelImage& page) override { writer_.addPage(page); }
    void finish() override { writer_.finish(); }

private:
    PdfG4Writer writer_;
};

}  // namespace

namespace detail {
std::unique_ptr<PageWriter> openPdfWriter(const WriteTarget& target, int64_t) {
    return std::make_unique<PdfWriter>(target.sink);
}
}  // namespace detail

}  // namespace morvane::imageio
