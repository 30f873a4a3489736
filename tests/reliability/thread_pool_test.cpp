// The thread pool that the command and the Python module hand to the
// library: runs from several callers at once, each task called exactly once
// and its writes visible to its caller; shares of a pool. Also built into the
// ThreadSanitizer binary (scripts/test.d/20-tsan.sh), where a missing
// happens-before between a task and its caller is a reported race.
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace morvane::testing {
namespace {

using frontend::PoolShare;
using frontend::ThreadPool;

// Long enough that only a run that can never end reaches it.
constexpr auto kStuck = std::chrono::seconds(30);

// A flag that threads wait on, for at most kStuck; false if it timed out.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return opened_.wait_for(lock, kStuck, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Each task adds one to its own slot and notes the thread it ran on; plain
// writes, so that only the run's happens-before makes them visible. One task
// in eight first sleeps a little, so that a caller that returned early would
// find its slot unwritten.
struct Tally {
    explicit Tally(int32_t count) : calls(static_cast<size_t>(count)), on(calls.size()) {}
    static void task(void* context, int32_t index) {
        if (index % 8 == 7) std::this_thread::sleep_for(std::chrono::microseconds(50));
        auto& tally = *static_cast<Tally*>(context);
        ++tally.calls[static_cast<size_t>(index)];
        tally.on[static_cast<size_t>(index)] = std::this_thread::get_id();
    }
    std::vector<int> calls;
    std::vector<std::thread::id> on;
};

// Many callers, each with many small runs of 1 ... 40 tasks on one pool at
// once, pools of 2 and 5 threads made and destroyed right after their runs:
// every index of every run called exactly once, its write seen on return.
TEST(ThreadPool, ConcurrentRunsCallEveryTaskOnceAndShowItsWrites) {
    for (const int32_t threads : {2, 5}) {
        for (int round = 0; round < 3; ++round) {
            ThreadPool pool(threads);
            std::atomic<int> wrong{0};
            std::vector<std::thread> callers;
            for (int caller = 0; caller < 6; ++caller) {
                callers.emplace_back([&, caller] {
                    std::mt19937 rng(static_cast<uint32_t>(caller * 100 + round));
                    for (int r = 0; r < 200; ++r) {
                        const auto count = static_cast<int32_t>(rng() % 40 + 1);
                        Tally tally(count);
                        pool.run(count, Tally::task, &tally);
                        for (const int calls : tally.calls) wrong += calls == 1 ? 0 : 1;
                    }
                });
            }
            for (std::thread& caller : callers) caller.join();
            EXPECT_EQ(wrong.load(), 0) << threads << " threads, round " << round;
        }
    }
}

// A run ends on its caller's thread alone while every worker is held by
// another run, which itself waits for it: the runs proceed at once rather
// than in turn. The held run's tasks also end up split over the caller and
// the worker, since each waits for the other to start.
TEST(ThreadPool, ARunEndsWhileTheWorkersAreHeldByAnother) {
    ThreadPool pool(2);
    Gate bothHeld, release;
    std::atomic<int> held{0};
    std::atomic<bool> timedOut{false};
    struct Held {
        std::atomic<int>* held;
        Gate* bothHeld;
        Gate* release;
        std::atomic<bool>* timedOut;
    } context{&held, &bothHeld, &release, &timedOut};
    std::thread first([&] {
        pool.run(
            2,
            [](void* raw, int32_t) {
                auto& c = *static_cast<Held*>(raw);
                if (++*c.held == 2) c.bothHeld->open();
                if (!c.bothHeld->wait() || !c.release->wait()) *c.timedOut = true;
            },
            &context);
    });
    ASSERT_TRUE(bothHeld.wait()) << "the held run's two tasks never ran at once";

    Tally tally(5);
    Gate secondEnded;
    std::thread second([&] {
        pool.run(5, Tally::task, &tally);
        secondEnded.open();
    });
    const bool ended = secondEnded.wait();
    const std::thread::id secondId = second.get_id();
    release.open();
    second.join();
    first.join();
    EXPECT_TRUE(ended) << "a run waited for another to end";
    EXPECT_FALSE(timedOut.load());
    for (size_t i = 0; i < tally.calls.size(); ++i) {
        EXPECT_EQ(tally.calls[i], 1) << i;
        EXPECT_EQ(tally.on[i], secondId) << i;
    }
}

// What the tasks of several runs did, in the order they did it, for tests
// that hold tasks at gates.
class Log {
public:
    void add(char run, int32_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({run, static_cast<char>('0' + index)});
        added_.notify_all();
    }
    // The entries once there are `count` of them, or those there are after kStuck.
    std::vector<std::string> await(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        added_.wait_for(lock, kStuck, [&] { return entries_.size() >= count; });
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> entries_;
};

// A worker that comes free takes the tasks of the oldest run in flight
// first. One worker is held by a run while the callers of runs A and then B
// are held in their first tasks: once freed, the worker does every other
// task of A before B's.
TEST(ThreadPool, AFreedWorkerTakesTheOldestRunFirst) {
    ThreadPool pool(2);
    Gate held, callersGo;
    Log log;
    struct Context {
        char run;
        Gate* gate;
        Log* log;
    };
    const Executor::Task logged = [](void* raw, int32_t index) {
        auto& c = *static_cast<Context*>(raw);
        c.log->add(c.run, index);
        if (c.run == 'X' || index == 0) (void)c.gate->wait();
    };
    Context x{'X', &held, &log}, a{'A', &callersGo, &log}, b{'B', &callersGo, &log};
    std::thread holder([&] { pool.run(2, logged, &x); });
    ASSERT_EQ(log.await(2).size(), 2u);  // the caller of X and the worker
    std::thread first([&] { pool.run(3, logged, &a); });
    ASSERT_EQ(log.await(3).back(), "A0");
    std::thread second([&] { pool.run(3, logged, &b); });
    ASSERT_EQ(log.await(4).back(), "B0");
    held.open();
    const std::vector<std::string> done = log.await(8);
    callersGo.open();
    for (std::thread* t : {&holder, &first, &second}) t->join();
    EXPECT_EQ(std::vector<std::string>(done.begin() + 4, done.end()),
              (std::vector<std::string>{"A1", "A2", "B1", "B2"}));
}

// Below 2 threads there is no worker: every task runs on the caller, in
// order.
TEST(ThreadPool, OneThreadRunsEveryTaskOnTheCaller) {
    for (const int32_t threads : {-3, 0, 1}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.threads(), 1);
        Tally tally(9);
        pool.run(9, Tally::task, &tally);
        for (size_t i = 0; i < tally.calls.size(); ++i) {
            EXPECT_EQ(tally.calls[i], 1);
            EXPECT_EQ(tally.on[i], std::this_thread::get_id());
        }
    }
    ThreadPool pool(4);
    EXPECT_EQ(pool.threads(), 4);
    pool.run(0, Tally::task, nullptr);  // no task: nothing is called
}

// The rule of when an idle worker spins, wait by wait: 'S' a short wait, 'L'
// a long one, and before each the spin the rule should choose ('+' spin,
// '-' sleep at once). A fresh worker spins until a long wait ends its first
// streak; a streak as long as the expectation ends the spinning, one shorter
// lowers the expectation by one, one longer raises it to its length.
TEST(SpinPredictor, SpinsWhileTheStreakIsShorterThanTheLastOnes) {
    struct Case {
        const char* waits;  // spaces between calls, for reading only
        const char* spins;
    };
    const Case cases[] = {
        {"SSSL", "++++"},                            // nothing learnt yet
        {"SSL SSL SSL", "+++ ++- ++-"},              // a steady two short waits a call
        {"SSL SSSSL SSSSL", "+++ ++--- ++++-"},      // a longer streak learnt at once
        {"SSSSL SL SL SL SL", "+++++ ++ ++ ++ +-"},  // shorter ones: one less a call
        {"L L SL SL", "+ - -- +-"},                  // no short wait, no spin, until one shows
        {"L SSL SSL", "+ --- ++-"},                  // short waits while asleep count too
    };
    for (const Case& c : cases) {
        frontend::SpinPredictor predictor;
        std::string spins;
        for (const char* w = c.waits; *w != '\0'; ++w) {
            if (*w == ' ') {
                spins += ' ';
                continue;
            }
            spins += predictor.shouldSpin() ? '+' : '-';
            predictor.waited(*w == 'S');
        }
        EXPECT_EQ(spins, c.spins) << c.waits;
    }
}

// A share is clamped to 1 ... the pool's threads, and its runs use the
// pool's workers: two tasks that each wait for the other to start end.
TEST(PoolShare, ClampsItsShareAndRunsThroughThePool) {
    ThreadPool pool(4);
    struct Case {
        int32_t asked, share;
    };
    const Case cases[] = {
        {std::numeric_limits<int32_t>::min(), 1}, {0, 1}, {1, 1}, {2, 2}, {4, 4}, {5, 4},
        {std::numeric_limits<int32_t>::max(), 4}};
    for (const Case& c : cases) EXPECT_EQ(PoolShare(pool, c.asked).threads(), c.share) << c.asked;

    PoolShare share(pool, 2);
    Gate bothStarted;
    std::atomic<int> started{0};
    std::atomic<int> timedOut{0};
    struct Pair {
        Gate* bothStarted;
        std::atomic<int>* started;
        std::atomic<int>* timedOut;
    } context{&bothStarted, &started, &timedOut};
    share.run(
        2,
        [](void* raw, int32_t) {
            auto& c = *static_cast<Pair*>(raw);
            if (++*c.started == 2) c.bothStarted->open();
            if (!c.bothStarted->wait()) ++*c.timedOut;
        },
        &context);
    EXPECT_EQ(timedOut.load(), 0);
}

}  // namespace
}  // namespace morvane::testing
