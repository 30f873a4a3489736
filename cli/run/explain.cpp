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
    Json list = Json::array();
    for (int32_t cut : cuts)
        list.push_back(Json{{"position", std::abs(cut)},
                            {"edge", cut < 0 ? "trailing" : "leading"},
                            {"stored", cut}});
    return list;
}

// A trial's score: a number, or "inf" / "-inf" for the two limits, which
// JSON has no number for (and which float() reads back in Python).
Json scoreJson(double score) {
    if (std::isinf(score)) return score > 0 ? "inf" : "-inf";
    return score;
}

}  // namespace

void contrastFields(const frontend::PageContrast& contrast, Json* record) {
    Json& j = *record;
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
    j["background"] = Json{{"found", a.backgroundFound},
                           {"mode", a.backgroundFound ? modeJson(a.backgroundMode) : Json()}};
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

}  // namespace morvane::cli
