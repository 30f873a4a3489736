#include "thread_pool.h"

#include <chrono>

#if defined(__linux__)
#include <sched.h>
#endif

namespace morvane::tools {
namespace {

// A call hands the pool a few runs in quick succession, with up to a few
// hundred microseconds of work on the calling thread between them; a worker
// that waits this long before it sleeps is still awake for the next run,
// where waking a sleeping one takes about as long as a run.
constexpr auto kSpinTime = std::chrono::microseconds(300);

// Calls done() until it is true or kSpinTime has passed; true if it was.
template <typename Done>
bool spinUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + kSpinTime;
    for (int spin = 0;; ++spin) {
        if (done()) return true;
        // The clock is asked every 64 checks only.
        if ((spin & 63) == 63 && std::chrono::steady_clock::now() > end) return false;
    }
}

}  // namespace

ThreadPool::ThreadPool(int32_t threads) {
    for (int32_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    started_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

int32_t ThreadPool::threads() const { return static_cast<int32_t>(workers_.size()) + 1; }

void ThreadPool::takeTasks(const Job& job) {
    const uint64_t mine = static_cast<uint64_t>(job.generation) << 32;
    uint64_t claim = next_.load(std::memory_order_acquire);
    for (;;) {
        if ((claim & ~uint64_t{0xFFFFFFFF}) != mine) return;
        const auto index = static_cast<int32_t>(claim & 0xFFFFFFFF);
        if (index >= job.count) return;
        if (!next_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
        job.task(job.context, index);
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == job.count) {
            // The last task: the caller may be waiting.
            std::lock_guard<std::mutex> lock(mutex_);
            finished_.notify_all();
        }
        claim = next_.load(std::memory_order_acquire);
    }
}

void ThreadPool::run(int32_t count, Task task, void* context) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> turn(turn_);
    if (workers_.empty() || count == 1) {
        for (int32_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    Job job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job = {task, context, count, job_.generation + 1};
        job_ = job;
        done_.store(0, std::memory_order_relaxed);
        next_.store(static_cast<uint64_t>(job.generation) << 32, std::memory_order_release);
        generation_.store(job.generation, std::memory_order_release);
    }
    started_.notify_all();
    takeTasks(job);
    if (spinUntil([&] { return done_.load(std::memory_order_acquire) == count; })) return;
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == count; });
}

void ThreadPool::work() {
    uint32_t seen = 0;
    for (;;) {
        (void)spinUntil([&] { return generation_.load(std::memory_order_acquire) != seen; });
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            started_.wait(lock, [&] { return stopping_ || job_.generation != seen; });
            if (stopping_) return;
            job = job_;
        }
        seen = job.generation;
        takeTasks(job);
    }
}

int32_t ThreadPool::usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int cores = CPU_COUNT(&set);
        if (cores > 0) return cores;
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int32_t>(cores) : 1;
}

}  // namespace morvane::tools
