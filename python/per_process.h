// The module's threads: one object of them a process, made at its first use
// and kept until the process ends.
#ifndef MORVANE_PYTHON_PER_PROCESS_H
#define MORVANE_PYTHON_PER_PROCESS_H

#include <unistd.h>

#include "thread_pool.h"

namespace morvane::python {

// Holds a T made of the cores the process may use (a thread pool, or what
// owns one), for the calls of one process. get() is called with the GIL
// held, which guards the two members. The object is never destroyed: a
// destructor run at interpreter exit would pull it from under a daemon
// thread's call still in flight, and idle workers cost nothing at exit. A
// child of fork has none of the parent's threads, and the pool's mutex may
// have been held by one of them when the child was made: the child makes an
// object of its own and leaves the parent's copy alone, unfreed.
template <typename T>
class PerProcess {
public:
    T& get() {
        const pid_t self = getpid();
        if (object_ == nullptr || owner_ != self) {
            object_ = new T(frontend::ThreadPool::usableCores());
            owner_ = self;
        }
        return *object_;
    }

private:
    T* object_ = nullptr;
    pid_t owner_ = 0;
};

}  // namespace morvane::python

#endif
