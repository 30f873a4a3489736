// A pool of threads that the command and the Python module own and reuse
// across calls, for the library's one-page-on-several-threads entry
// (binarizeShared in pipeline/pipeline.h): the library starts no thread, so
// the threads live here, outside it.
#ifndef MORVANE_TOOLS_THREAD_POOL_H
#define MORVANE_TOOLS_THREAD_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/executor.h"

namespace morvane::tools {

// threads - 1 worker threads, started by the constructor and joined by the
// destructor; the thread that calls run takes tasks too, and a run ends as
// soon as its tasks are done, whether or not every worker woke for it. run
// may be called from several threads at once: the runs then take turns. A
// task must not call run on its own pool.
class ThreadPool final : public Executor {
public:
    // threads below 1 count as 1 (no worker: run calls every task itself).
    explicit ThreadPool(int32_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    [[nodiscard]] int32_t threads() const override;
    void run(int32_t count, Task task, void* context) override;

    // The threads this process may run on (its affinity mask), at least 1.
    [[nodiscard]] static int32_t usableCores();

private:
    struct Job {
        Task task = nullptr;
        void* context = nullptr;
        int32_t count = 0;
        uint32_t generation = 0;
    };
    void work();
    // Runs tasks of job until none is left unclaimed.
    void takeTasks(const Job& job);

    std::vector<std::thread> workers_;
    std::mutex turn_;  // one run at a time
    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable finished_;
    Job job_;                 // guarded by mutex_
    bool stopping_ = false;   // guarded by mutex_
    // The run's generation (high 32 bits) and its next unclaimed task: a
    // worker late for a run finds another generation and claims nothing.
    std::atomic<uint64_t> next_{0};
    std::atomic<uint32_t> generation_{0};
    std::atomic<int32_t> done_{0};  // tasks of the current run finished
};

}  // namespace morvane::tools

#endif
