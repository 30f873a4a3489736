// The --explain record of one page: what the analysis found and decided.
#ifndef MORVANE_CLI_EXPLAIN_H
#define MORVANE_CLI_EXPLAIN_H

#include <nlohmann/json.hpp>

#include "analysis.h"
#include "run/binarize.h"

namespace morvane::cli {

// pageNumber counts from 1; region is in page coordinates.
nlohmann::ordered_json explainPage(int pageNumber, const imageio::GrayImage& page,
                                   const Region& region, const frontend::PageContrast& contrast,
                                   const frontend::PageAnalysis& analysis);

// The contrast of a page as the record gives it: "contrast" (null for a
// page taken as it is), "contrastSource" ("given", "auto" or "bilevel") and
// "trials", auto's renders in the order they were made, each its contrast
// and its score (a number, or "inf" / "-inf").
void contrastFields(const frontend::PageContrast& contrast, nlohmann::ordered_json* record);

}  // namespace morvane::cli

#endif
