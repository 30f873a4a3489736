/*
 * Loads image files into memory, picks a decoder from the leading bytes, and turns bilevel pages
 * and finished bytes back into files. Reading runs from readFileBytes to decodeImage, which asks
 * detectFormat and hands the same buffer and limits to one format's decoder. Writing is separate:
 * an encoder builds a byte vector, and writeFileAtomically puts it in place under its final name.
 * The functions share no state, and the failures they detect are thrown as ImageError.
 */
#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "image_io_internal.h"

namespace morvane::imageio {

namespace detail {

void checkDimensions(int64_t width, int64_t height, const ReadLimits& limits,
                     const char* format) {
    if (width <= 0 || height <= 0)
        throw ImageError(ErrorKind::Corrupt, std::string(format) + " declares an empty image");
    // The sides are tested before the product, so the multiplication cannot overflow: with the
    // default limits the largest product formed is 100000 x 100000 = 10^10, which fits int64_t and
    // is then refused for exceeding 2^30 pixels.
    if (width > limits.maxDimension || height > limits.maxDimension ||
        width * height > limits.maxPixels)
        throw ImageError(ErrorKind::TooLarge,
                         std::string(format) + " declares " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels, over the limit of " +
                             std::to_string(limits.maxDimension) + " per side and " +
                             std::to_string(limits.maxPixels) + " in all");
}

}  // namespace detail

InputFormat detectFormat(const uint8_t* data, std::size_t size) {
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return InputFormat::Png;
    // The signatures contain a zero byte, so they are compared by explicit length and not as C
    // strings. II and MM give the byte order; '*' (42) marks classic TIFF and '+' (43) BigTIFF.
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                      std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
        return InputFormat::Tiff;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return InputFormat::Jpeg;
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') return InputFormat::Pnm;
    return InputFormat::Unknown;
}

std::vector<GrayImage> decodeImage(const uint8_t* data, std::size_t size,
                                   const ReadLimits& limits) {
    switch (detectFormat(data, size)) {
    case InputFormat::Png: return decodePng(data, size, limits);
    case InputFormat::Tiff: return decodeTiff(data, size, limits);
    case InputFormat::Jpeg: return decodeJpeg(data, size, limits);
    case InputFormat::Pnm: return decodePnm(data, size, limits);
    case InputFormat::Unknown: break;
    }
    // An empty buffer matches no signature and lands here too; it is reported as Truncated, apart
    // from data in a foreign format.
    if (size == 0) throw ImageError(ErrorKind::Truncated, "the file is empty");
    throw ImageError(ErrorKind::Unsupported,
                     "unsupported format (not PNG, TIFF, JPEG or PGM/PPM/PBM)");
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, before another call can change it; ENOENT stands in when the stream left
        // errno at 0.
        const int error = errno;
        throw ImageError(ErrorKind::Unreadable,
                         std::string("cannot open: ") + std::strerror(error != 0 ? error : ENOENT));
    }
    // On Linux a folder can be opened for reading and fails only when read, so a successful open
    // does not prove that this is a file.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw ImageError(ErrorKind::Unreadable, "is a folder, not an image file");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) throw ImageError(ErrorKind::Unreadable, "read error");
    return bytes;
}

std::vector<GrayImage> readImageFile(const std::string& path, const ReadLimits& limits) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return decodeImage(bytes.data(), bytes.size(), limits);
}

std::vector<uint8_t> encodeBilevelPbm(const std::vector<BilevelImage>& pages) {
    std::vector<uint8_t> out;
    for (const BilevelImage& page : pages) {
        // Each page has its own header: a 10 x 3 page gives "P4\n10 3\n" and then 6 bytes, 2 per
        // row. The inversion also turns the padding bits, which are 1 in a BilevelImage, into 0.
        const std::string header =
            "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
        out.insert(out.end(), header.begin(), header.end());
        // PBM's 1 is black, ours white.
        for (uint8_t byte : page.bits) out.push_back(static_cast<uint8_t>(~byte));
    }
    return out;
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // out/scan.png is written first as out/.scan.png.XXXXXX, and a bare scan.png as
    // ./.scan.png.XXXXXX. The folder must be the target's own because rename cannot cross file
    // systems. mkstemp replaces the X's in place, so temp then holds the real name.
    std::string temp = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw ImageError(ErrorKind::WriteFailed, std::string("cannot write: ") + std::strerror(errno));
    // The error comes in as an argument so that errno is read before close and unlink can
    // overwrite it. Use this only while fd is still open.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw ImageError(ErrorKind::WriteFailed, std::string("cannot write: ") + std::strerror(error));
    };
    // mkstemp makes the file private; an image is an ordinary document.
    if (::fchmod(fd, 0644) != 0) fail(errno);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each pass resumes at done; an interrupted call is
    // repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a delayed write error, so it is checked before the rename. fail is not used
    // from here on, as it would close fd a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw ImageError(ErrorKind::WriteFailed, std::string("cannot write: ") + std::strerror(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw ImageError(ErrorKind::WriteFailed, std::string("cannot write: ") + std::strerror(error));
    }
}

bool outputFormatForExtension(const std::string& extension, OutputFormat* format) {
    std::string lower;
    for (char c : extension) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // ".TIF" and "tif" both end up as "tif". When nothing matches, *format keeps its old value.
    if (!lower.empty() && lower[0] == '.') lower.erase(0, 1);
    if (lower == "png") *format = OutputFormat::Png;
    else if (lower == "tif" || lower == "tiff") *format = OutputFormat::Tiff;
    else if (lower == "pbm") *format = OutputFormat::Pbm;
    else return false;
    return true;
}

const char* extensionFor(OutputFormat format) {
    switch (format) {
    case OutputFormat::Png: return ".png";
    case OutputFormat::Tiff: return ".tif";
    case OutputFormat::Pbm: return ".pbm";
    }
    return ".png";
}

}  // namespace morvane::imageio
