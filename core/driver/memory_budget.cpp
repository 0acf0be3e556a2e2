#include "core/driver/memory_budget.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tolvar {

namespace {

// Half of the machine (or of the control group's limit, which is the
// machine a container sees): the estimates are peaks calibrated on max
// RSS, and the other half stays with the desktop, the front-end, the file
// cache and the allocator's slack (freed memory that per-thread arenas keep).
constexpr uint64_t physical_share_num = 1, physical_share_den = 2;
// Three quarters of the room under an address-space or data limit: these
// limits count reserved address space in full, and thread stacks, the
// allocator's per-thread arenas and the libraries' own buffers take a part
// of it that no file estimate covers.
constexpr uint64_t limit_share_num = 3, limit_share_den = 4;
// Used when the system reports no physical memory size at all: small
// enough for any machine that runs the engine.
constexpr uint64_t fallback_budget = uint64_t{1} << 30;

}  // namespace

uint64_t memory_budget_from(const MemoryFacts& facts) {
    uint64_t machine = facts.physical_bytes ? facts.physical_bytes : 2 * fallback_budget;
    if (facts.cgroup_limit) machine = std::min(machine, *facts.cgroup_limit);
    uint64_t budget = machine / physical_share_den * physical_share_num;
    for (const std::optional<uint64_t>& room : {facts.address_space_room, facts.data_room})
        if (room) budget = std::min(budget, *room / limit_share_den * limit_share_num);
    return budget;
}

uint64_t run_memory_budget() {
    if (const char* forced = std::getenv("TOLVAR_MEMORY_BUDGET_MB"); forced && *forced)
        return std::strtoull(forced, nullptr, 10) << 20;
    return memory_budget_from(read_memory_facts());
}

MemoryBudget::Reservation::~Reservation() {
    if (owner_) owner_->give_back(bytes_);
}

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_) {}

bool MemoryBudget::fits(uint64_t estimate_bytes) const {
    if (alone_running_) return false;
    if (estimate_bytes > budget_) return running_ == 0;
    return reserved_ + estimate_bytes <= budget_;
}

MemoryBudget::Reservation MemoryBudget::reserve(uint64_t estimate_bytes) {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return ticket == serving_ticket_ && fits(estimate_bytes); });
    ++serving_ticket_;
    reserved_ += estimate_bytes;
    ++running_;
    alone_running_ = estimate_bytes > budget_;
    // The next ticket may fit at once beside this one.
    changed_.notify_all();
    return Reservation(this, estimate_bytes);
}

void MemoryBudget::give_back(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        reserved_ -= bytes;
        --running_;
        if (running_ == 0) alone_running_ = false;
    }
    changed_.notify_all();
}

uint64_t MemoryBudget::reserved() const {
    std::lock_guard lock(mutex_);
    return reserved_;
}

unsigned MemoryBudget::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace tolvar
