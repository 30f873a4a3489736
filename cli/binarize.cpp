/*
 * Carries a page from the image reader's layout to the library's and back. resolveRegion settles
 * which rectangle to work on and must accept it before binarizePage runs, as the latter checks
 * nothing itself. binarizePage then flips the rows into a padded bottom-up copy, calls the library
 * or the analysing variant, and flips the 1-bit result into a top-down image.
 */
#include "binarize.h"

#include <cstring>

#include "morvane.h"

namespace morvane::cli {

// Returns an empty string when the region is accepted, otherwise the message to show. *resolved is
// filled in either way, so the caller has to test the string and not the region.
std::string resolveRegion(const std::optional<Region>& requested, const imageio::GrayImage& page,
                          Region* resolved) {
    if (!requested) {
        *resolved = {0, 0, page.width, page.height};
        if (page.width < kMinRegionSide || page.height < kMinRegionSide)
            return "the page is " + std::to_string(page.width) + " x " +
                   std::to_string(page.height) + " pixels, under the smallest region of 5 x 5";
        return {};
    }
    const Region& r = *requested;
    *resolved = r;
    // This test also refuses negative sizes, so the bounds check below can rely on x + width lying
    // to the right of x.
    if (r.width < kMinRegionSide || r.height < kMinRegionSide)
        return "region " + std::to_string(r.width) + " x " + std::to_string(r.height) +
               " is under the smallest of 5 x 5 pixels";
    // 64-bit sums: the requested values come from the command line.
    if (r.x < 0 || r.y < 0 || int64_t{r.x} + r.width > page.width ||
        int64_t{r.y} + r.height > page.height)
        return "region " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
               std::to_string(r.width) + "," + std::to_string(r.height) +
               " is outside the image (" + std::to_string(page.width) + " x " +
               std::to_string(page.height) + ")";
    return {};
}

// On failure the result holds the code, and the analysis if one was asked for, but no image data.
PageResult binarizePage(const imageio::GrayImage& page, const Region& region, int32_t contrast,
                        bool analyze) {
    // The library takes the stride as the image width; the padding columns
    // are white and lie outside every accepted region.
    const int32_t stride = static_cast<int32_t>((int64_t{page.width} + 3) / 4 * 4);
    const std::size_t width = static_cast<std::size_t>(page.width);
    std::vector<uint8_t> source(static_cast<std::size_t>(stride) * page.height, 0xFF);
    // Page row 0 is the top one and goes to the last row of source.
    for (int32_t y = 0; y < page.height; ++y)
        std::memcpy(source.data() + static_cast<std::size_t>(page.height - 1 - y) * stride,
                    page.pixels.data() + static_cast<std::size_t>(y) * width, width);

    // Output rows are whole 32-bit words at one bit per pixel: a width of 33 needs 64 bits, so 8
    // bytes.
    const int32_t outStride = static_cast<int32_t>((int64_t{region.width} + 31) / 32 * 4);
    const uint64_t outSize = static_cast<uint64_t>(outStride) * static_cast<uint64_t>(region.height);
    std::vector<uint8_t> output(static_cast<std::size_t>(outSize), 0xFF);

    PageResult result;
    if (analyze) {
        result.analysis = tools::analyzeCall(source.data(), stride, page.height, region.x, region.y,
                                             region.width, region.height, output.data(),
                                             static_cast<uint32_t>(outSize), outStride, contrast);
        // Copied so that callers read the code from one place, whichever path ran.
        result.code = result.analysis->result;
    } else {
        result.code = Table_Bina_Ex(source.data(), stride, page.height, region.x, region.y,
                                    region.width, region.height, output.data(),
                                    static_cast<uint32_t>(outSize), outStride, contrast);
    }
    if (result.code != RESULT_OK) return result;

    imageio::BilevelImage& image = result.image;
    image.width = region.width;
    image.height = region.height;
    image.dpiX = page.dpiX;
    image.dpiY = page.dpiY;
    const std::size_t rowBytes = image.rowBytes();
    image.bits.resize(rowBytes * static_cast<std::size_t>(region.height));
    // Undoes the flip and takes rowBytes of each output row, since the two row lengths can differ.
    for (int32_t r = 0; r < region.height; ++r)
        std::memcpy(image.bits.data() + static_cast<std::size_t>(r) * rowBytes,
                    output.data() + static_cast<std::size_t>(region.height - 1 - r) * outStride,
                    rowBytes);
    // Bits past the last column belong to no pixel; keep them white.
    if (region.width % 8 != 0) {
        // The leftmost pixel is the highest bit. A width of 13 leaves 5 pixels in the last byte,
        // and 0xFF >> 5 = 0x07 sets the 3 spare bits. A multiple of 8 must skip this, as the mask
        // would be 0xFF and whiten eight real pixels.
        const uint8_t pad = static_cast<uint8_t>(0xFFu >> (region.width % 8));
        for (int32_t r = 0; r < region.height; ++r)
            image.bits[static_cast<std::size_t>(r) * rowBytes + rowBytes - 1] |= pad;
    }
    return result;
}

}  // namespace morvane::cli
