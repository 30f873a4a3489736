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

// Text from outside (a file name) made safe to print: every byte that is
// not part of a valid UTF-8 sequence is written as \xNN (two hex digits),
// and so, when controls is set, is every control character (a newline in a
// name must not split a line of the log). Valid text without controls is
// returned as it is.
std::string escapedText(const std::string& text, bool controls);
// Every string of a JSON value through escapedText (controls kept: JSON
// escapes them itself), so that the record can be written whatever bytes
// the names hold.
void escapeStrings(nlohmann::ordered_json* value);

}  // namespace morvane::cli

#endif
