#include "core/platform/memory_facts.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tolvar {

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
uint64_t status_kib_field(const std::string& status, const std::string& name) {
    const size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + name.size() + 2, nullptr, 10) * 1024;
}

std::optional<uint64_t> room_under_limit(int resource, uint64_t in_use) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const uint64_t cap = limit.rlim_cur;
    return cap > in_use ? cap - in_use : 0;
}

}  // namespace

std::optional<uint64_t> cgroup_memory_limit(const std::string& proc_cgroup_text,
                                            const std::filesystem::path& cgroup_root) {
    // The unified hierarchy is the line of hierarchy 0 with no controllers.
    const size_t at = proc_cgroup_text.rfind("0::", 0) == 0 ? 0 : proc_cgroup_text.find("\n0::");
    if (at == std::string::npos) return std::nullopt;
    const size_t start = proc_cgroup_text.find("::", at) + 2;
    const size_t end = proc_cgroup_text.find('\n', start);
    std::filesystem::path group =
        proc_cgroup_text.substr(start, end == std::string::npos ? end : end - start);

    // The root group has no limit of its own; every group below it may.
    std::optional<uint64_t> smallest;
    const std::filesystem::path root = cgroup_root.lexically_normal();
    if (group.relative_path().empty()) return std::nullopt;
    for (std::filesystem::path dir = (root / group.relative_path()).lexically_normal();
         dir != root && dir.has_relative_path() && dir.parent_path() != dir; dir = dir.parent_path()) {
        const std::string text = read_text(dir / "memory.max");
        if (!text.empty() && text.compare(0, 3, "max") != 0) {
            const uint64_t limit = std::strtoull(text.c_str(), nullptr, 10);
            if (!smallest || limit < *smallest) smallest = limit;
        }
    }
    return smallest;
}

MemoryFacts read_memory_facts() {
    MemoryFacts facts;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0) facts.physical_bytes = uint64_t(pages) * uint64_t(page_size);
    const std::string status = read_text("/proc/self/status");
    facts.address_space_room = room_under_limit(RLIMIT_AS, status_kib_field(status, "VmSize"));
    facts.data_room = room_under_limit(RLIMIT_DATA, status_kib_field(status, "VmData"));
    facts.cgroup_limit = cgroup_memory_limit(read_text("/proc/self/cgroup"), "/sys/fs/cgroup");
    return facts;
}

void return_free_memory() {
    ::malloc_trim(0);
}

}  // namespace tolvar
