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
    // The smallest memory limit of the process's control group and the
    // groups above it (cgroup v2 memory.max or v1 memory.limit_in_bytes);
    // nothing when no group sets one.
    std::optional<uint64_t> cgroup_limit;
};

MemoryFacts read_memory_facts();

// The smallest memory.max below `cgroup_root` along the group named in the
// text of /proc/self/cgroup (its "0::/path" line), "max" meaning none.
std::optional<uint64_t> cgroup_memory_limit(const std::string& proc_cgroup_text,
                                            const std::filesystem::path& cgroup_root);

// The smallest memory.limit_in_bytes below `memory_root` (the v1 memory
// controller's mount) along the group named in the text of /proc/self/cgroup
// (its "N:memory:/path" line), the group at the mount included: a container
// often sees its own group mounted there under a path that does not exist
// below it. The kernel's "no limit" value (close to 2^63) means none.
std::optional<uint64_t> cgroup_v1_memory_limit(const std::string& proc_cgroup_text,
                                               const std::filesystem::path& memory_root);

// The process's control-group memory limit as the files below
// `system_root` tell it ("/" for this system; a test passes a folder laid out
// alike): proc/self/cgroup names the group, sys/fs/cgroup holds the v2
// tree and sys/fs/cgroup/memory the v1 memory controller. The smaller of
// the two when both set one.
std::optional<uint64_t> read_cgroup_memory_limit(const std::filesystem::path& system_root);

// Hands the memory that the allocator keeps free (in every thread's arena)
// back to the system, so that memory one file thread gave up is there for
// the next file on another thread rather than held twice.
void return_free_memory();

}  // namespace tolvar
