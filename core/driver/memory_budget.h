// Memory shared out between the file threads: before a file is decoded,
// its thread reserves the file's estimated peak memory and waits while the
// reservations of the running files would pass the run's budget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/platform/memory_facts.h"

namespace tolvar {

// The run's budget from the machine and the process's limits.
uint64_t memory_budget_from(const MemoryFacts& facts);

// The budget in force: memory_budget_from the facts read now, unless the
// test-only environment variable TOLVAR_MEMORY_BUDGET_MB sets it (in MiB)
// so that tests can force a tiny budget on any machine.
uint64_t run_memory_budget();

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t budget_bytes) : budget_(budget_bytes) {}

    // What a thread holds while its file runs; given back when it goes away.
    class Reservation {
    public:
        Reservation() = default;
        ~Reservation();
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&&) = delete;
        Reservation(const Reservation&) = delete;

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* owner, uint64_t bytes) : owner_(owner), bytes_(bytes) {}
        MemoryBudget* owner_ = nullptr;
        uint64_t bytes_ = 0;
    };

    // Blocks until the estimate fits beside the running files. Files start
    // in the order they asked, so a large file is never starved by small
    // ones. A file over the whole budget waits until nothing else runs, and
    // nothing else starts while it runs. Never waits while nothing runs.
    Reservation reserve(uint64_t estimate_bytes);

    uint64_t budget() const { return budget_; }
    // Bytes reserved by the running files, and how many run (for tests).
    uint64_t reserved() const;
    unsigned running() const;

private:
    bool fits(uint64_t estimate_bytes) const;
    void give_back(uint64_t bytes);

    const uint64_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t reserved_ = 0;
    unsigned running_ = 0;
    bool alone_running_ = false;
    uint64_t next_ticket_ = 0;
    uint64_t serving_ticket_ = 0;
};

}  // namespace tolvar
