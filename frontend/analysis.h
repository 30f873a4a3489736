// What one call of the library did, recorded as it ran: the figures behind
// the command's --explain and the Python binding's analyze().
#ifndef MORVANE_FRONTEND_ANALYSIS_H
#define MORVANE_FRONTEND_ANALYSIS_H

#include <cstdint>
#include <vector>

#include "common/types.h"
#include "pipeline/observer.h"

namespace morvane::frontend {

struct PageAnalysis {
    int32_t result = 0;  // the call's result code
    int32_t histogramType = 0;
    int64_t pixelCount = 0;
    std::vector<int64_t> histogram;        // 256 counts, levels 0 and 1 cleared
    std::vector<ModeRecord> modes;         // as found, before the background stage
    int32_t modeCountAfterBackground = 0;  // the background stage may drop the last mode
    std::vector<int32_t> rowCuts;          // signed: negative marks a trailing edge
    std::vector<int32_t> colCuts;
    bool backgroundFound = false;
    ModeRecord backgroundMode = {};
    std::vector<CellRecord> cells;
    bool thresholdsKnown = false;
    ThresholdTrace thresholds = {};
    int32_t blockColumns = 0;
    int32_t blockRows = 0;
    std::vector<int32_t> blockThresholds;  // blockRows x blockColumns, top row first
};

// Runs the library on the given arguments (as Table_Bina_Ex takes them) and
// records the analysis. The output buffer is written as Table_Bina_Ex would.
PageAnalysis analyzeCall(const uint8_t* image, int32_t imageStride, int32_t imageHeight,
                         int32_t regionX, int32_t regionY, int32_t regionWidth,
                         int32_t regionHeight, uint8_t* output, uint32_t outputSize,
                         int32_t outputStride, int32_t contrast);

// The result code's name as the public header spells it.
const char* resultName(int32_t code);

}  // namespace morvane::frontend

#endif
