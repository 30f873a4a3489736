#include "thread_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace morvane::tools {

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

void ThreadPool::takeTasks() {
    for (int32_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) task_(context_, i);
}

void ThreadPool::run(int32_t count, Task task, void* context) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> turn(turn_);
    if (workers_.empty() || count == 1) {
        for (int32_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = task;
        context_ = context;
        count_ = count;
        next_.store(0);
        busy_ = static_cast<int32_t>(workers_.size());
        ++generation_;
    }
    started_.notify_all();
    takeTasks();
    // The workers' tasks' writes are visible here through the mutex each
    // worker takes to report that it is done.
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return busy_ == 0; });
}

void ThreadPool::work() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        takeTasks();
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = --busy_ == 0;
        }
        if (last) finished_.notify_one();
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
