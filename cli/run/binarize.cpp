/*
 * Turns a laid-out gray page into a top-down 1-bit image, and checks the contrast and region
 * arguments beforehand. The text and region checks report a failure as a sentence for the user,
 * while the page call reports it as the library's result code. A region goes through resolveRegion
 * first, and binarizeLaidOut then relies on it without checking again. Within one PageBuffers the
 * data moves from source to output to image, and binarizePage wraps that path with buffers of its
 * own.
 */
#include "run/binarize.h"

#include <cstring>

#include "morvane.h"
#include "pipeline/pipeline.h"

namespace morvane::cli {

std::string smallestRegionText() {
    return std::to_string(kMinimumRegionSide) + " x " + std::to_string(kMinimumRegionSide);
}

std::string contrastRangeText() {
    return std::to_string(-kContrastLimit) + " .. " + std::to_string(kContrastLimit);
}

// "auto" is stored as an empty setting. On failure *setting keeps its old value and only *error is
// written.
bool parseContrast(const std::string& text, ContrastSetting* setting, std::string* error) {
    if (text == frontend::kAutoContrast) {
        *setting = std::nullopt;
        return true;
    }
    // An integer, optionally signed, and nothing else: "12x", " 12" and
    // "1e1" are mistakes.
    const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // Nine digits at most keep the value within a 32-bit long, so std::stol below cannot throw for
    // range. A lone "-" fails the first test, since nothing follows the sign.
    const bool integer = text.size() > sign && text.size() - sign <= 9 &&
                         text.find_first_not_of("0123456789", sign) == std::string::npos;
    if (!integer) {
        *error = "--contrast " + text + ": expected auto or an integer in " + contrastRangeText();
        return false;
    }
    const long value = std::stol(text);
    if (!contrastInRange(value)) {
        *error = "--contrast " + text + " is outside " + contrastRangeText();
        return false;
    }
    *setting = static_cast<int32_t>(value);
    return true;
}

// *resolved is written even when the region is refused, so a caller must look at the returned text
// before using it.
std::string resolveRegion(const std::optional<Region>& requested, int32_t width, int32_t height,
                          Region* resolved) {
    const std::string smallest = smallestRegionText();
    if (!requested) {
        *resolved = {0, 0, width, height};
        if (width < kMinimumRegionSide || height < kMinimumRegionSide)
            return "the page is " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels, under the smallest region of " + smallest;
        return {};
    }
    const Region& r = *requested;
    *resolved = r;
    // Sizes are tested before position, so a zero or negative width never reaches the sums below.
    // On a page 100 wide, x 80 with width 20 ends at 100 and fits; x 81 does not.
    if (r.width < kMinimumRegionSide || r.height < kMinimumRegionSide)
        return "region " + std::to_string(r.width) + " x " + std::to_string(r.height) +
               " is under the smallest of " + smallest + " pixels";
    // 64-bit sums: the requested values come from the command line.
    if (r.x < 0 || r.y < 0 || int64_t{r.x} + r.width > width || int64_t{r.y} + r.height > height)
        return "region " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
               std::to_string(r.width) + "," + std::to_string(r.height) +
               " is outside the image (" + std::to_string(width) + " x " + std::to_string(height) +
               ")";
    return {};
}

frontend::PageContrast binarizeLaidOut(PageBuffers* buffers, const Region& region,
                                       ContrastSetting contrast, Executor* executor,
                                       std::optional<frontend::PageAnalysis>* analysis) {
    const imageio::LaidOutPage& source = buffers->source;
    // Rows are rounded up to whole 32-bit words: width 32 gives 4 bytes, width 33 gives (33 + 31)
    // / 32 * 4 = 8.
    const int32_t outStride = static_cast<int32_t>((int64_t{region.width} + 31) / 32 * 4);
    const uint64_t outSize =
        static_cast<uint64_t>(outStride) * static_cast<uint64_t>(region.height);
    std::vector<uint8_t>& output = buffers->output;
    // The buffer may still hold the previous page, so every byte is reset to white; assign reuses
    // its memory when the capacity is enough.
    output.assign(static_cast<std::size_t>(outSize), 0xFF);

    frontend::PageAnalysis* record = nullptr;
    // emplace drops any record of an earlier page, and the library then fills the caller's
    // optional in place.
    if (analysis != nullptr) record = &analysis->emplace();
    const frontend::PageContrast page = frontend::binarizeAtSetting(
        source.pixels.data(), source.stride, source.height, region.x, region.y, region.width,
        region.height, output.data(), static_cast<uint32_t>(outSize), outStride, contrast, executor,
        record);
    // On failure image keeps what it held before, perhaps the previous page, so the result must be
    // checked before image is read.
    if (page.result != RESULT_OK) return page;

    imageio::BilevelImage& image = buffers->image;
    image.width = region.width;
    image.height = region.height;
    image.dpiX = source.dpiX;
    image.dpiY = source.dpiY;
    const std::size_t rowBytes = image.rowBytes();
    image.bits.resize(rowBytes * static_cast<std::size_t>(region.height));
    // The library's last row is the top of the page: with height 5, image row 0 comes from output
    // row 4. Only rowBytes of each stride are copied, which leaves the word padding behind.
    for (int32_t r = 0; r < region.height; ++r)
        std::memcpy(image.bits.data() + static_cast<std::size_t>(r) * rowBytes,
                    output.data() + static_cast<std::size_t>(region.height - 1 - r) *
                                        static_cast<std::size_t>(outStride),
                    rowBytes);
    // Bits past the last column belong to no pixel; keep them white.
    if (region.width % 8 != 0) {
        // The leftmost pixel is the high bit. Width 13 uses 5 bits of its last byte, so the pad is
        // 0xFF >> 5 = 0x07. A width divisible by 8 must skip this, as its pad would be 0xFF and
        // whiten eight real pixels.
        const uint8_t pad = static_cast<uint8_t>(0xFFu >> (region.width % 8));
        for (int32_t r = 0; r < region.height; ++r)
            image.bits[static_cast<std::size_t>(r) * rowBytes + rowBytes - 1] |= pad;
    }
    return page;
}

PageResult binarizePage(const imageio::GrayImage& page, const Region& region,
                        ContrastSetting contrast, bool analyze) {
    PageBuffers buffers;
    imageio::layOut(page, &buffers.source);
    PageResult result;
    result.contrast =
        binarizeLaidOut(&buffers, region, contrast, nullptr, analyze ? &result.analysis : nullptr);
    result.code = result.contrast.result;
    // The image is moved out of the local buffers only on success; otherwise it stays empty and
    // the code tells why.
    if (result.code == RESULT_OK) result.image = std::move(buffers.image);
    return result;
}

}  // namespace morvane::cli
