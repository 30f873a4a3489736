/*
 * Builds output paths from input paths and decides, before anything is written, which planned
 * writes would collide. Jobs and run-wide writes are added first; check() then turns every path
 * into a file identity key, gathers all inputs, and tests each job's writes against those inputs
 * and the writes claimed earlier. Run-wide writes come last, against both sets. Problems come back
 * as text in the verdict, not as exceptions.
 */
#include "files/write_plan.h"

#include <unordered_map>

#include "files/output_file.h"

namespace morvane::cli {

namespace fs = std::filesystem;

// Only the last extension is split off: "out/a.tar.gz" with n = 2 gives "out/a.tar-2.gz".
std::string numberedPath(const std::string& path, std::size_t n) {
    const fs::path p(path);
    return (p.parent_path() /
            (p.stem().string() + "-" + std::to_string(n) + p.extension().string()))
        .string();
}

// The input's own extension is dropped, so "a.png" and "a.jpg" in one folder give the same path;
// check() then refuses the later job.
std::string besideInputPath(const std::string& input, imageio::OutputFormat format) {
    const fs::path path(input);
    return (path.parent_path() / (path.stem().string() + "-bw" + imageio::extensionFor(format)))
        .string();
}

// subfolder must be relative: joining an absolute path would discard folder.
std::string inFolderPath(const std::string& folder, const fs::path& subfolder,
                         const std::string& input, imageio::OutputFormat format) {
    return (fs::path(folder) / subfolder /
            (fs::path(input).stem().string() + imageio::extensionFor(format)))
        .string();
}

// With several inputs, "ov.png" and "in/p1.tif" give "ov-p1.png".
std::string overlayPathFor(const std::string& overlay, const std::string& input, bool several) {
    if (!several) return overlay;
    const fs::path o(overlay);
    return (o.parent_path() /
            (o.stem().string() + "-" + fs::path(input).stem().string() + o.extension().string()))
        .string();
}

void WritePlan::addJob(const std::string& input, std::vector<PlannedWrite> writes) {
    jobs_.push_back({input, std::move(writes)});
}

void WritePlan::addRunWrite(PlannedWrite write) { runWrites_.push_back(std::move(write)); }

namespace {

// Looks at the file system, so two spellings or links of one existing file share a key.
std::string keyOf(const std::string& path) { return imageio::identifyFile(path).key(); }

struct Claim {
    std::size_t job;
    std::string path;
    std::string role;
};

}  // namespace

WritePlan::Verdict WritePlan::check() const {
    Verdict verdict;
    verdict.jobRefusals.resize(jobs_.size());
    std::unordered_map<std::string, std::size_t> inputs;  // key -> first job reading it
    // Complete before any write is tested, so a write onto a later job's input is caught too.
    // emplace keeps the first job for a repeated input.
    for (std::size_t j = 0; j < jobs_.size(); ++j) inputs.emplace(keyOf(jobs_[j].input), j);

    std::unordered_map<std::string, Claim> claimed;
    for (std::size_t j = 0; j < jobs_.size(); ++j) {
        std::string& refusal = verdict.jobRefusals[j];
        for (const PlannedWrite& w : jobs_[j].writes) {
            const std::string key = keyOf(w.path);
            if (const auto in = inputs.find(key); in != inputs.end() && refusal.empty()) {
                refusal = w.role + " " + w.path + " would replace the input" +
                          (in->second == j ? std::string() : " " + jobs_[in->second].input);
            }
            // A refused job's writes are claimed as well, so a later job that collides with them
            // is also refused.
            const auto [it, fresh] = claimed.emplace(key, Claim{j, w.path, w.role});
            if (!fresh && refusal.empty()) {
                refusal = it->second.job == j
                              ? w.role + " " + w.path + " is the same file as the " +
                                    it->second.role + " " + it->second.path
                              : w.role + " " + w.path + " is already the " + it->second.role +
                                    " of " + jobs_[it->second.job].input;
            }
        }
    }
    for (const PlannedWrite& w : runWrites_) {
        const std::string key = keyOf(w.path);
        if (const auto in = inputs.find(key); in != inputs.end()) {
            verdict.runRefusal =
                w.role + " " + w.path + " would replace the input " + jobs_[in->second].input;
            break;
        }
        if (const auto it = claimed.find(key); it != claimed.end()) {
            verdict.runRefusal = w.role + " " + w.path + " is the same file as the " +
                                 it->second.role + " " + it->second.path + " of " +
                                 jobs_[it->second.job].input;
            break;
        }
    }
    return verdict;
}

}  // namespace morvane::cli
