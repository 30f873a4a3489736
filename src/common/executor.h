// The caller's way of running the independent pieces of one call at the same
// time. The library starts no thread and keeps none: a caller that wants one
// page spread over several cores hands in an Executor of its own (a pool it
// owns and reuses across calls), and the call gives it tasks and waits for
// them. Nothing here locks; what the tasks of one run touch is disjoint.
#ifndef MORVANE_COMMON_EXECUTOR_H
#define MORVANE_COMMON_EXECUTOR_H

#include <cstdint>

namespace morvane {

class Executor {
public:
    using Task = void (*)(void* context, int32_t index);

    // How many tasks can run at once, the caller's thread included; 1 or
    // more. Asked once per call.
    [[nodiscard]] virtual int32_t threads() const = 0;

    // Calls task(context, i) exactly once for every i in 0 ... count - 1,
    // in any order, on any threads and at the same time, and returns when
    // every call has returned; everything the tasks wrote is then visible to
    // the caller. Tasks do not throw. Must not fail.
    virtual void run(int32_t count, Task task, void* context) = 0;

protected:
    Executor() = default;
    Executor(const Executor&) = default;
    Executor& operator=(const Executor&) = default;
    ~Executor() = default;
};

// The first of the rows of band k when rows rows are cut into count bands
// (0 <= k <= count): bands differ in height by at most one row.
inline int32_t bandStart(int32_t rows, int32_t count, int32_t k) {
    return static_cast<int32_t>(static_cast<int64_t>(rows) * k / count);
}

// run with a callable: work(i) for every i in 0 ... count - 1.
template <typename Work>
void runEach(Executor& executor, int32_t count, Work& work) {
    executor.run(
        count, [](void* context, int32_t index) { (*static_cast<Work*>(context))(index); }, &work);
}

}  // namespace morvane

#endif
