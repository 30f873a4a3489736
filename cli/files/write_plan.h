// The files one run reads and writes: the names of its outputs, and the
// check of every write against the others before anything is written: a path the run would write
// must name neither an input nor a file that another write of the run already claims. Files are
// compared by what they are (device and inode when they exist, the resolved
// absolute path when not), so "./a.png", "a.png", a symlink to it and a
// hard link of it are all the same file.
#ifndef MORVANE_CLI_WRITE_PLAN_H
#define MORVANE_CLI_WRITE_PLAN_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/formats.h"

namespace morvane::cli {

// How outputs are named. input is the path given ("stdin" for standard
// input); only its stem is kept.
// "name.png" with page n becomes "name-n.png".
std::string numberedPath(const std::string& path, std::size_t n);
// Beside the input, "-bw" after its stem: scan.tif gives scan-bw.tif.
std::string besideInputPath(const std::string& input, imageio::OutputFormat format);
// In an output folder, below it as the input was below the folder it was
// found in (subfolder), under the input's stem.
std::string inFolderPath(const std::string& folder, const std::filesystem::path& subfolder,
                         const std::string& input, imageio::OutputFormat format);
// The overlay's name: as given for one input, with "-" and the input's stem
// after its own stem for several.
std::string overlayPathFor(const std::string& overlay, const std::string& input, bool several);

struct PlannedWrite {
    std::string path;
    std::string role;  // how messages name it: "output", "overlay", "--explain"
};

class WritePlan {
public:
    // A job: its input and every file it will write, in order.
    void addJob(const std::string& input, std::vector<PlannedWrite> writes);
    // A file that the run writes on behalf of every job (the --explain record).
    void addRunWrite(PlannedWrite write);

    struct Verdict {
        std::vector<std::string> jobRefusals;  // per job; empty when it may run
        std::string runRefusal;                // a run write clashes: nothing may run
    };
    // Earlier jobs keep a file that later ones also claim; a job that would
    // write over any input, its own or another job's, is refused.
    Verdict check() const;

private:
    struct Job {
        std::string input;
        std::vector<PlannedWrite> writes;
    };
    std::vector<Job> jobs_;
    std::vector<PlannedWrite> runWrites_;
};

}  // namespace morvane::cli

#endif
