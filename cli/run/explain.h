// The --explain record of one page: what the analysis found and decided.
#ifndef MORVANE_CLI_EXPLAIN_H
#define MORVANE_CLI_EXPLAIN_H

#include <nlohmann/json.hpp>

#include "analysis.h"
#include "run/binarize.h"

namespace morvane::cli {

// pageNumber counts from 1; region is in page coordinates.
nlohmann::ordered_json explainPage(int pageNumber, const imageio::GrayImage& page,
                                   const Region& region, int32_t contrast,
                                   const frontend::PageAnalysis& analysis);

}  // namespace morvane::cli

#endif
