// A pool of threads that the command and the Python module own and reuse
// across calls, for the library's one-page-on-several-threads entry
// (binarizeShared in pipeline/pipeline.h): the library starts no thread, so
// the threads live here, outside it.
#ifndef MORVANE_FRONTEND_THREAD_POOL_H
#define MORVANE_FRONTEND_THREAD_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/executor.h"

namespace morvane::frontend {

// When an idle worker of the pool spins before it sleeps. A call of the
// library hands the pool a few runs in quick succession, then nothing until
// the next call: a spin between the runs of a call finds the next one and
// saves waking a sleeping thread, a spin after the call's last run finds
// nothing and only burns a core that other threads could use. So a worker
// counts the short waits (the next run came within the spin time) since its
// last long one, and spins on a wait only while that count is below the
// expected length of such a streak: the runs of a call come in much the same
// pattern from call to call, though a worker does not take part in every
// run. The expectation is the first streak seen, then, at the end of each
// streak, the streak's length if it is longer, or else one less than before:
// a longer streak is learnt at once and a worker that spun past the end of
// streaks that came shorter backs off one wait per call. A worker that does
// not spin and finds the wait short after all still lengthens the streak.
class SpinPredictor {
public:
    // Whether the next wait should spin. A worker that has seen no long
    // wait yet spins.
    [[nodiscard]] bool shouldSpin() const { return !learnt_ || streak_ < expected_; }
    // The wait that just ended was short (within the spin time) or long.
    void waited(bool isShort) {
        if (isShort) {
            if (streak_ < kLongestStreak) ++streak_;
            return;
        }
        expected_ = !learnt_ || streak_ >= expected_ ? streak_ : expected_ - 1;
        learnt_ = true;
        streak_ = 0;
    }

private:
    static constexpr int32_t kLongestStreak = 1 << 30;
    bool learnt_ = false;   // a long wait has ended a streak
    int32_t streak_ = 0;    // short waits since the last long one
    int32_t expected_ = 0;  // spin while streak_ is below it, once learnt_
};

// threads - 1 worker threads, started by the constructor and joined by the
// destructor. run may be called from several threads at once, and those runs
// proceed at the same time: each caller works through its own run's tasks,
// and idle workers take the unclaimed tasks of the runs in flight, oldest run
// first. A run returns when every task of its own run has returned, whether
// or not a worker woke for it, so it ends even when every worker is busy
// elsewhere. A task must not call run on its own pool. The pool must outlive
// every run; no run may be in flight when it is destroyed.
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
    // One call of run, on its caller's stack for as long as the call lasts.
    struct Run {
        Task task;
        void* context;
        int32_t count;
        int32_t claimed = 0;           // tasks handed out; guarded by mutex_
        std::atomic<int32_t> done{0};  // tasks returned; raised under mutex_
    };

    void work();
    // Hands out run's next task; the caller holds mutex_ and run has one left.
    // The run leaves the list of runs in flight with its last task.
    int32_t claim(Run& run);
    // Counts one task of run as returned; the caller holds mutex_. Once the
    // last one is counted, run may be gone: nothing of it is touched after.
    void finish(Run& run);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable posted_;    // a run was posted, or the pool stops
    std::condition_variable finished_;  // the last task of some run returned
    std::vector<Run*> runs_;            // in flight with tasks unclaimed, oldest first
    bool stopping_ = false;             // guarded by mutex_
    // Raised with every run posted, so that a worker spinning before it
    // sleeps sees new work without taking the mutex.
    std::atomic<uint64_t> postings_{0};
};

// A share of a pool for one call: threads() is the share (clamped to
// 1 ... pool.threads()), run() hands the tasks to the pool. Several callers
// can split one pool between them without oversubscribing it: a call sizes
// its work by threads(), and the pool's workers help whichever runs are in
// flight.
class PoolShare final : public Executor {
public:
    PoolShare(ThreadPool& pool, int32_t threads);
    [[nodiscard]] int32_t threads() const override;
    void run(int32_t count, Task task, void* context) override;

private:
    ThreadPool& pool_;
    int32_t threads_;
};

}  // namespace morvane::frontend

#endif
