// How much memory the process may use: the machine's physical memory and
// the limits placed on the process (resource limits, its control group).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvar {

struct MemoryFacts {
    uint64_t physical_bytes = 0;  // 0 when the system does not say
    // Room left under RLIMIT_AS and RLIMIT_DATA (soft limits) above what
    // the process already uses; nothing when the limit is not set.
    std::optional<uint64_t> address_space_room;
    std::optional<uint64_t> data_room;
    // The smallest cgroup v2 memory.max on the way from the process's
    // group to the root; nothing when no group sets one.
    std::optional<uint64_t> cgroup_limit;
};

MemoryFacts read_memory_facts();

// The smallest memory.max below `cgroup_root` along the group named in the
// text of /proc/self/cgroup (its "0::/path" line), "max" meaning none.
std::optional<uint64_t> cgroup_memory_limit(const std::string& proc_cgroup_text,
                                            const std::filesystem::path& cgroup_root);

// Hands the memory that the allocator keeps free (in every thread's arena)
// back to the system, so that memory one file thread gave up is there for
// the next file on another thread rather than held twice.
void return_free_memory();

}  // namespace tolvar
