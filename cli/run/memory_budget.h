// One memory budget shared by every worker of a run. A page takes its
// share before its buffers exist and gives it back when it is done; a page
// that does not fit waits for others to finish. A page larger than the whole
// budget runs when nothing else holds any of it, so that it still works,
// alone.
#ifndef MORVANE_CLI_MEMORY_BUDGET_H
#define MORVANE_CLI_MEMORY_BUDGET_H

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace morvane::cli {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) : limit_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // A share of the budget, given back when it is destroyed or released.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = other.budget_;
                bytes_ = other.bytes_;
                other.budget_ = nullptr;
            }
            return *this;
        }
        ~Lease() { release(); }
        uint64_t bytes() const { return budget_ != nullptr ? bytes_ : 0; }
        void release() {
            if (budget_ != nullptr) budget_->giveBack(bytes_);
            budget_ = nullptr;
        }

    private:
        friend class MemoryBudget;
        Lease(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
    };

    // Waits until the bytes fit beside what others hold, or nobody holds any.
    // Shares are given in the order they were asked for, so that a large
    // page is not passed by small ones for ever. A worker must release its
    // lease before asking for the next one.
    Lease acquire(uint64_t bytes) {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t ticket = nextTicket_++;
        changed_.wait(lock, [&] {
            return ticket == serving_ && (used_ == 0 || bytes <= limit_ - std::min(used_, limit_));
        });
        ++serving_;
        used_ += bytes;
        lock.unlock();
        changed_.notify_all();  // the next in line may fit too
        return Lease(this, bytes);
    }

    uint64_t limit() const { return limit_; }

    // The bytes held now.
    uint64_t used() {
        std::lock_guard<std::mutex> lock(mutex_);
        return used_;
    }

    // Whether a worker waits for a share: one that keeps its share from page
    // to page gives it back then, so that the waiting page can be admitted.
    bool contended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return serving_ != nextTicket_;
    }

private:
    void giveBack(uint64_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            used_ -= bytes;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const uint64_t limit_;
    uint64_t used_ = 0;
    // Tickets of acquire: the next one to give, and the one whose turn it is.
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
};

}  // namespace morvane::cli

#endif
