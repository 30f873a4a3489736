// The write plan, the output files and the input streams of the command,
// through their C++ interface.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "files/output_file.h"
#include "files/write_plan.h"
#include "imageio/image_io.h"
#include "run/memory_budget.h"
#include "run/run.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using imageio::ErrorKind;

class Folder {
public:
    Folder() {
        char name[] = "/tmp/morvane-output-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

// The stream is a temporary that closes at the end of the statement, so the text is on disk when
// put returns.
void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
// A file that cannot be opened reads as an empty string.
std::string get(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAndCommit(const std::string& path, const std::string& text,
                    imageio::TempRegistry* temps = nullptr) {
    imageio::OutputFile file(path, temps);
    file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    file.commit();
}

// ---------------------------------------------------------------------------
// The plan: each row sets up a folder, plans one or more jobs and names the
// jobs it expects refused (by the start of their refusal).

struct PlanCase {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> jobs;  // input, outputs
    // Matched to jobs by position, so both lists need the same length.
    std::vector<std::string> expected;  // per job: "" or the refusal's beginning
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, RefusesEveryJobThatWouldWriteOverAnotherFile) {
    Folder dir;
    put(dir / "a.png", "a");
    put(dir / "b.png", "b");
    fs::create_symlink("a.png", dir / "link-a.png");
    fs::create_hard_link(dir / "a.png", dir / "hard-a.png");
    fs::create_directory(dir / "sub");
    cli::WritePlan plan;
    for (const auto& [input, outputs] : GetParam().jobs) {
        std::vector<cli::PlannedWrite> writes;
        for (const std::string& o : outputs) writes.push_back({dir / o, "output"});
        plan.addJob(dir / input, writes);
    }
    const cli::WritePlan::Verdict verdict = plan.check();
    ASSERT_EQ(verdict.jobRefusals.size(), GetParam().expected.size());
    for (std::size_t j = 0; j < verdict.jobRefusals.size(); ++j) {
        const std::string& want = GetParam().expected[j];
        if (want.empty())
            EXPECT_EQ(verdict.jobRefusals[j], "") << "job " << j;
        else
            EXPECT_EQ(verdict.jobRefusals[j].find(want), 0u)
                << "job " << j << ": " << verdict.jobRefusals[j];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clashes, Plan,
    ::testing::Values(
        PlanCase{"DistinctFilesRun", {{"a.png", {"a-bw.png"}}, {"b.png", {"b-bw.png"}}}, {"", ""}},
        PlanCase{"OwnInput", {{"a.png", {"a.png"}}}, {"output "}},
        PlanCase{"OwnInputThroughSymlink", {{"a.png", {"link-a.png"}}}, {"output "}},
        PlanCase{"OwnInputThroughHardLink", {{"a.png", {"hard-a.png"}}}, {"output "}},
        PlanCase{"OwnInputThroughDotDot", {{"a.png", {"sub/../a.png"}}}, {"output "}},
        PlanCase{
            "AnotherJobsInput", {{"a.png", {"b.png"}}, {"b.png", {"b-bw.png"}}}, {"output ", ""}},
        // Only the later of two jobs that claim one new file is refused.
        PlanCase{"SameNewFileTwice",
                 {{"a.png", {"x.png"}}, {"b.png", {"sub/../x.png"}}},
                 {"", "output "}},
        PlanCase{"OneJobTwice", {{"a.png", {"x-1.png", "./x-1.png"}}}, {"output "}},
        PlanCase{"SymlinkNamesAnotherOutput",
                 {{"b.png", {"a-bw.png"}}, {"a.png", {"link-a.png"}}},
                 {"", "output "}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Plan, RunWriteOverAnInputOrAnOutputStopsTheRun) {
    Folder dir;
    put(dir / "a.png", "a");
    for (const std::string& explain : {std::string("a.png"), std::string("out.png")}) {
        // A new plan for each round, so that only one clash is present: first with the job's
        // input, then with its output.
        cli::WritePlan plan;
        plan.addJob(dir / "a.png", {{dir / "out.png", "output"}});
        plan.addRunWrite({dir / explain, "--explain"});
        EXPECT_NE(plan.check().runRefusal, "") << explain;
    }
    cli::WritePlan fine;
    fine.addJob(dir / "a.png", {{dir / "out.png", "output"}});
    fine.addRunWrite({dir / "e.json", "--explain"});
    EXPECT_EQ(fine.check().runRefusal, "");
}

// ---------------------------------------------------------------------------
// Output files.

TEST(OutputFile, NothingChangesUntilCommitAndAnAbandonedFileLeavesNothing) {
    Folder dir;
    put(dir / "out.png", "old");
    {
        // Never committed, so leaving the block has to discard the three bytes and the temporary
        // file with them.
        imageio::OutputFile file(dir / "out.png");
        file.write(reinterpret_cast<const uint8_t*>("new"), 3);
        EXPECT_EQ(get(dir / "out.png"), "old");
    }
    EXPECT_EQ(get(dir / "out.png"), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
    writeAndCommit(dir / "out.png", "new");
    EXPECT_EQ(get(dir / "out.png"), "new");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

TEST(OutputFile, KeepsModeLinksAndDevices) {
    Folder dir;
    put(dir / "private", "old");
    ::chmod((dir / "private").c_str(), 0640);
    writeAndCommit(dir / "private", "new");
    struct stat info {};
    ::stat((dir / "private").c_str(), &info);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // The umask belongs to the whole process, so it is put back right after the write. 0666
    // without the bits of 027 gives 0640.
    const mode_t old = ::umask(027);
    writeAndCommit(dir / "fresh", "new");
    ::umask(old);
    ::stat((dir / "fresh").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);  // 0666 less the umask

    put(dir / "target", "old");
    fs::create_symlink("target", dir / "link");
    writeAndCommit(dir / "link", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(get(dir / "target"), "new");

    // The old text is longer on purpose: overwriting its start without truncating would leave
    // "newer and longer". Both names must also still be one file, which renaming a new file over
    // one of them would break.
    put(dir / "one", "older and longer");
    fs::create_hard_link(dir / "one", dir / "two");
    writeAndCommit(dir / "one", "new");
    EXPECT_TRUE(fs::equivalent(dir / "one", dir / "two"));
    EXPECT_EQ(get(dir / "two"), "new");

    writeAndCommit("/dev/null", "new");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // The folder "missing" is never created. ADD_FAILURE does not throw, so it is reached only if
    // the write raised nothing.
    try {
        writeAndCommit(dir / "missing/out.png", "x");
        ADD_FAILURE() << "no error";
    } catch (const imageio::ImageError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::WriteFailed);
    }
}

// What an interrupted run does: every temporary file goes, and none comes after.
TEST(TempRegistry, RemovesEveryOpenTemporaryFileAndThenRefusesNewOnes) {
    Folder dir;
    imageio::TempRegistry temps;
    std::vector<std::unique_ptr<imageio::OutputFile>> files;
    for (int i = 0; i < 70; ++i)
        files.push_back(
            std::make_unique<imageio::OutputFile>(dir / ("f" + std::to_string(i)), &temps));
    files.erase(files.begin() + 10);  // a slot given back and taken again
    files.push_back(std::make_unique<imageio::OutputFile>(dir / "again", &temps));
    EXPECT_EQ(dir.entries().size(), 70u);
    temps.removeAllAndClose();
    EXPECT_EQ(dir.entries().size(), 0u);
    EXPECT_THROW(imageio::OutputFile(dir / "late", &temps), imageio::ImageError);
    EXPECT_EQ(dir.entries().size(), 0u);
}

// ---------------------------------------------------------------------------
// Inputs that are not regular files.

TEST(OpenInput, StreamsAreBoundedInSizeAndInWaiting) {
    imageio::InputOptions options;
    // 1 MiB. /dev/zero never ends, so this limit is what stops the read.
    options.maxStreamBytes = 1 << 20;
    try {
        imageio::openInput("/dev/zero", options);
        ADD_FAILURE() << "read without end";
    } catch (const imageio::ImageError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::TooLarge) << e.what();
    }

    Folder dir;
    // A plain blocking open for reading would hang here until a writer came, so the 100 ms limit
    // has to cover that wait as well.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    options.idleTimeoutMs = 100;
    try {
        imageio::openInput(dir / "fifo", options);
        ADD_FAILURE() << "a FIFO nobody writes to was read";
    } catch (const imageio::ImageError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unreadable) << e.what();
    }

    try {
        // The empty name gives the folder's own path with a slash at the end.
        imageio::openInput(dir / "", options);
        ADD_FAILURE() << "a folder was read";
    } catch (const imageio::ImageError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unreadable);
    }
}

// ---------------------------------------------------------------------------
// The memory budget: a share that fits (up to the limit exactly) is given at
// once; one that does not waits for the others, and those asked for after it
// wait behind it; one larger than the whole budget is given when nobody else
// holds any.

bool acquiredSoon(std::future<cli::MemoryBudget::Lease>& lease) {
    // Returns as soon as the lease is ready, so the ten seconds are spent only when the test is
    // about to fail.
    return lease.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(MemoryBudget, APageWaitsUntilItsShareFits) {
    cli::MemoryBudget budget(100);
    cli::MemoryBudget::Lease first = budget.acquire(60);
    auto exact = std::async(std::launch::async, [&] { return budget.acquire(40); });
    ASSERT_TRUE(acquiredSoon(exact));  // 60 + 40 is the limit itself
    cli::MemoryBudget::Lease second = exact.get();

    auto waiting = std::async(std::launch::async, [&] { return budget.acquire(1); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    second.release();
    ASSERT_TRUE(acquiredSoon(waiting));
    cli::MemoryBudget::Lease third = waiting.get();

    // With the budget full, a share of 30 waits for room; one of 0 bytes,
    // asked for after it, would fit but waits its turn.
    cli::MemoryBudget::Lease fourth = budget.acquire(39);
    auto large = std::async(std::launch::async, [&] { return budget.acquire(30); });
    while (!budget.contended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto small = std::async(std::launch::async, [&] { return budget.acquire(0); });
    EXPECT_EQ(small.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    fourth.release();
    ASSERT_TRUE(acquiredSoon(large));
    ASSERT_TRUE(acquiredSoon(small));
    large.get();
    small.get();

    auto huge = std::async(std::launch::async, [&] { return budget.acquire(1000); });
    EXPECT_EQ(huge.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    first.release();
    third.release();
    ASSERT_TRUE(acquiredSoon(huge));  // alone, over the limit
    cli::MemoryBudget::Lease alone = huge.get();
    auto after = std::async(std::launch::async, [&] { return budget.acquire(1); });
    EXPECT_EQ(after.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    alone.release();
    ASSERT_TRUE(acquiredSoon(after));
}

// A worker keeps its share and its buffers from page to page while the
// share covers the page and is at most twice what the page needs, and gives
// both back (then waits for the page's own share) otherwise, or when another
// worker waits for the budget.
TEST(Workspace, KeepsItsShareAndBuffersWhileTheyFitThePage) {
    cli::MemoryBudget budget(1000);
    cli::Workspace worker;
    struct Step {
        uint64_t bytes;
        bool kept;
        uint64_t share;  // after the step
    };
    const Step steps[] = {{400, false, 400},
                          {400, true, 400},
                          {401, false, 401},
                          {200, true, 401},
                          {199, false, 199}};
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "page of " << step.bytes);
        worker.buffers.output.resize(100);
        worker.admit(&budget, step.bytes);
        EXPECT_EQ(worker.buffers.output.capacity() > 0, step.kept);
        EXPECT_EQ(worker.share(), step.share);
        EXPECT_EQ(budget.used(), step.share);
    }

    // Another worker waits (199 + 900 is over the limit): the share is given
    // back, so that its page is admitted first.
    auto other = std::async(std::launch::async, [&] { return budget.acquire(900).bytes(); });
    while (!budget.contended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.buffers.output.resize(100);
    worker.admit(&budget, 199);
    const bool served = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(served);
    if (!served) worker.release();  // let it through, so that the test ends
    EXPECT_EQ(other.get(), 900u);
    EXPECT_EQ(worker.buffers.output.capacity(), 0u);
    EXPECT_EQ(worker.share(), 199u);

    worker.release();
    EXPECT_EQ(budget.used(), 0u);
    cli::Workspace unbounded;  // no budget: the buffers always stay
    unbounded.buffers.output.resize(100);
    unbounded.admit(nullptr, 1);
    EXPECT_GT(unbounded.buffers.output.capacity(), 0u);
}

}  // namespace
}  // namespace morvane
