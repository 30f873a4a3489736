// The progress line a batch draws on a terminal.
#ifndef MORVANE_CLI_PROGRESS_H
#define MORVANE_CLI_PROGRESS_H

#include <cstddef>
#include <string>

namespace morvane::cli {

// "[#########.....................] 12 pages, 3/10 files, 4.0 pages/s,
// 0:17 left": a bar of the files done, the pages written, the pages per
// second since the run started (once a page is written) and the time left,
// from the time the files done took (once one is done, until the last).
std::string progressLine(std::size_t pages, std::size_t filesDone, std::size_t filesTotal,
                         double seconds);

}  // namespace morvane::cli

#endif
