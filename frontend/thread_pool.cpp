#include "thread_pool.h"

#include <algorithm>
#include <chrono>

#if defined(__linux__)
#include <sched.h>
#endif

namespace morvane::frontend {
namespace {

// A call hands the pool a few runs in quick succession, with up to a few
// hundred microseconds of work on the calling thread between them; a worker
// that waits this long before it sleeps is still awake for the next run,
// where waking a sleeping one takes about as long as a run. After it, an
// idle worker sleeps until a run is posted. A wait no longer than this is a
// short one to SpinPredictor.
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
    posted_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

int32_t ThreadPool::threads() const { return static_cast<int32_t>(workers_.size()) + 1; }

int32_t ThreadPool::claim(Run& run) {
    const int32_t index = run.claimed++;
    if (run.claimed == run.count) runs_.erase(std::find(runs_.begin(), runs_.end(), &run));
    return index;
}

void ThreadPool::finish(Run& run) {
    // The release pairs with the caller's acquire: what the task wrote is
    // visible to the caller once it sees the count, spinning or woken. A
    // spinning caller may return, and its run be gone, the moment the count
    // is reached, so run.count is read before.
    const int32_t count = run.count;
    if (run.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) finished_.notify_all();
}

void ThreadPool::run(int32_t count, Task task, void* context) {
    if (count <= 0) return;
    if (workers_.empty() || count == 1) {
        for (int32_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    Run run{task, context, count};
    std::unique_lock<std::mutex> lock(mutex_);
    runs_.push_back(&run);
    postings_.fetch_add(1, std::memory_order_release);
    lock.unlock();
    posted_.notify_all();

    lock.lock();
    while (run.claimed < count) {
        const int32_t index = claim(run);
        lock.unlock();
        task(context, index);
        lock.lock();
        finish(run);
    }
    lock.unlock();
    // The tasks left run on workers, each of which has already begun.
    const auto allDone = [&] { return run.done.load(std::memory_order_acquire) == count; };
    if (spinUntil(allDone)) return;
    lock.lock();
    finished_.wait(lock, allDone);
}

void ThreadPool::work() {
    SpinPredictor predictor;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (runs_.empty()) {
            const uint64_t seen = postings_.load(std::memory_order_relaxed);
            const auto start = std::chrono::steady_clock::now();
            if (predictor.shouldSpin()) {
                lock.unlock();
                (void)spinUntil([&] { return postings_.load(std::memory_order_acquire) != seen; });
                lock.lock();
            }
            posted_.wait(lock, [&] { return stopping_ || !runs_.empty(); });
            predictor.waited(std::chrono::steady_clock::now() - start <= kSpinTime);
            continue;
        }
        Run& run = *runs_.front();
        const int32_t index = claim(run);
        lock.unlock();
        run.task(run.context, index);
        lock.lock();
        finish(run);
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

PoolShare::PoolShare(ThreadPool& pool, int32_t threads)
    : pool_(pool), threads_(std::clamp(threads, 1, pool.threads())) {}

int32_t PoolShare::threads() const { return threads_; }

void PoolShare::run(int32_t count, Task task, void* context) { pool_.run(count, task, context); }

}  // namespace morvane::frontend
