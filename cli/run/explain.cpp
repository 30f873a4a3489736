/*
 * Builds the JSON record of a page from its analysis, and makes strings fit to be written as JSON
 * or printed. explainPage assembles the object with the small helpers and contrastFields;
 * ordered_json keeps keys in insertion order, so the order of the assignments is the order a
 * reader sees. escapeStrings is a separate pass that explainPage does not make: it has to run on a
 * finished value before that is dumped, because the JSON library by default throws on a string
 * that is not valid UTF-8.
 */
#include "run/explain.h"

#include <cmath>
#include <cstdlib>

namespace morvane::cli {
namespace {

using Json = nlohmann::ordered_json;

Json modeJson(const ModeRecord& m) {
    return Json{{"peakLevel", m.peakLevel},
                {"peakCount", m.peakCount},
                {"lowerBound", m.lowerBound},
                {"upperBound", m.upperBound},
                {"mass", m.mass}};
}

// A cut as stored (negative for the trailing edge of a dark band), with its
// position and kind spelled out for a reader.
Json cutsJson(const std::vector<int32_t>& cuts) {
    // Json::array() makes an empty list come out as [], where a default Json would be null.
    Json list = Json::array();
    // A stored -40 becomes position 40, "trailing"; a cut at 0 counts as leading.
    for (int32_t cut : cuts)
        list.push_back(Json{{"position", std::abs(cut)},
                            {"edge", cut < 0 ? "trailing" : "leading"},
                            {"stored", cut}});
    return list;
}

// A trial's score: a number, or "inf" / "-inf" for the two limits, which
// JSON has no number for (and which float() reads back in Python).
Json scoreJson(double score) {
    // The JSON library would write an infinite number as null, and the two limits could not be
    // told apart.
    if (std::isinf(score)) return score > 0 ? "inf" : "-inf";
    return score;
}

}  // namespace

// Sets its three keys in an object the caller already has, leaving the other keys alone.
void contrastFields(const frontend::PageContrast& contrast, Json* record) {
    Json& j = *record;
    // A bilevel page had no contrast applied, so the key stays but holds null instead of a number
    // that played no part.
    if (contrast.source == frontend::ContrastSource::bilevel)
        j["contrast"] = nullptr;
    else
        j["contrast"] = contrast.contrast;
    j["contrastSource"] = frontend::contrastSourceName(contrast.source);
    Json trials = Json::array();
    for (const frontend::ContrastTrial& t : contrast.trials)
        trials.push_back(Json{{"contrast", t.contrast}, {"score", scoreJson(t.score)}});
    j["trials"] = trials;
}

Json explainPage(int pageNumber, const imageio::GrayImage& page, const Region& region,
                 const frontend::PageContrast& contrast, const frontend::PageAnalysis& a) {
    Json j;
    j["page"] = pageNumber;
    j["imageWidth"] = page.width;
    j["imageHeight"] = page.height;
    j["region"] =
        Json{{"x", region.x}, {"y", region.y}, {"width", region.width}, {"height", region.height}};
    contrastFields(contrast, &j);
    j["result"] = resultName(a.result);
    j["histogramType"] = a.histogramType;
    j["histogramTypeName"] = a.histogramType == 2 ? "jagged" : "smooth";
    j["pixelCount"] = a.pixelCount;
    j["histogram"] = a.histogram;
    Json modes = Json::array();
    for (const ModeRecord& m : a.modes) modes.push_back(modeJson(m));
    j["modes"] = modes;
    j["modeCountAfterBackground"] = a.modeCountAfterBackground;
    j["rowCuts"] = cutsJson(a.rowCuts);
    j["columnCuts"] = cutsJson(a.colCuts);
    // When no background was found the mode is null, so the unused contents of backgroundMode do
    // not reach the record.
    j["background"] = Json{{"found", a.backgroundFound},
                           {"mode", a.backgroundFound ? modeJson(a.backgroundMode) : Json()}};
    // Both keys are written on either branch, so a reader can rely on them being there and takes
    // null as not known.
    if (a.thresholdsKnown) {
        const ThresholdTrace& t = a.thresholds;
        j["thresholds"] = Json{
            {"beforeContrast", Json{{"otsu", t.otsuThreshold},
                                    {"base", t.baseThreshold},
                                    {"baseReplacedByOtsu", t.baseReplaced != 0},
                                    {"global", t.refinedGlobal},
                                    {"edge", t.edgeThreshold}}},
            {"afterContrast", Json{{"base", t.finalBaseThreshold},
                                   {"global", t.finalGlobalThreshold},
                                   {"edge", t.finalEdgeThreshold}}},
        };
        j["blockTolerance"] = t.blockTolerance;
    } else {
        j["thresholds"] = nullptr;
        j["blockTolerance"] = nullptr;
    }
    Json cells = Json::array();
    for (const CellRecord& c : a.cells)
        cells.push_back(Json{{"left", c.left},
                             {"top", c.top},
                             {"right", c.right},
                             {"bottom", c.bottom},
                             {"threshold", c.threshold}});
    j["shadedCells"] = cells;
    // blockThresholds is one flat list, row after row, and is cut here into a list per row. With 4
    // columns, row 2 takes entries 8 to 11. It must hold at least blockRows * blockColumns
    // entries, since the iterators are not checked.
    Json grid = Json::array();
    for (int32_t r = 0; r < a.blockRows; ++r) {
        const auto first =
            a.blockThresholds.begin() + static_cast<std::ptrdiff_t>(r) * a.blockColumns;
        grid.push_back(std::vector<int32_t>(first, first + a.blockColumns));
    }
    j["blocks"] = Json{{"size", kBlockSize},
                       {"columns", a.blockColumns},
                       {"rows", a.blockRows},
                       {"thresholds", grid}};
    return j;
}

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts
// there (a stray continuation byte, an overlong form, a surrogate, past
// U+10FFFF, or a sequence cut short).
std::size_t utf8Length(const std::string& text, std::size_t at) {
    // char may be signed, and a byte of 0x80 or more would then compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;   // the second byte's range, which rules out
    unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0, a second byte under A0 would encode something below U+0800, which fits in two
        // bytes. After ED, A0 and up would give the surrogates from U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The same for four bytes: F0 needs 90 or more to reach U+10000, and F4 90 would already
        // be U+110000.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end of a sequence cut
    // short.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    // Only the second byte has a special range; the later ones just need the 10xxxxxx pattern.
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    return length;
}

}  // namespace

std::string escapedText(const std::string& text, bool controls) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = utf8Length(text, at);
        // Only one byte is escaped at a time, and the next is judged afresh, so valid text after a
        // broken sequence survives: E2 82 41 becomes \xe2\x82A. A newline becomes \x0a when
        // controls is set.
        if (length == 0 || (controls && (c < 0x20 || c == 0x7F))) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xFu];
            ++at;
            continue;
        }
        // A valid sequence is copied whole, so its continuation bytes are never looked at as
        // possible starts.
        out.append(text, at, length);
        at += length;
    }
    return out;
}

// Works in place and recurses through arrays and objects. Iterating an object visits its values,
// so keys are not escaped and must already be valid UTF-8; numbers, booleans and null are left as
// they are.
void escapeStrings(nlohmann::ordered_json* value) {
    if (value->is_string()) {
        std::string& text = value->get_ref<std::string&>();
        text = escapedText(text, false);
    } else if (value->is_structured()) {
        for (auto& item : *value) escapeStrings(&item);
    }
}

}  // namespace morvane::cli
