#include "core/platform/memory_facts.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

// A v1 memory.limit_in_bytes at or above this means "no limit": the kernel
// writes its page-counter maximum (2^63 less a page) there, which no machine
// has; the bound keeps page sizes other than 4 KiB covered too.
constexpr uint64_t unlimited_v1_bytes = uint64_t{1} << 62;

// The group path of the /proc/self/cgroup line ("ID:CONTROLLERS:/path")
// whose comma-separated controllers include `controller`, or of the line
// with no controllers (the unified hierarchy) when `controller` is empty.
std::optional<std::filesystem::path> group_of_hierarchy(const std::string& proc_cgroup_text,
                                                        const std::string& controller) {
    std::istringstream lines(proc_cgroup_text);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool unified = controllers.empty() && line.compare(0, first, "0") == 0;
        const bool wanted = controller.empty()
                                ? unified
                                : ("," + controllers + ",").find("," + controller + ",") != std::string::npos;
        if (wanted) return std::filesystem::path(line.substr(second + 1));
    }
    return std::nullopt;
}

// A limit file's value: nothing when the file is missing or empty, says
// "max" (v2) or holds the v1 "no limit" value.
std::optional<uint64_t> limit_in_file(const std::filesystem::path& file) {
    const std::string text = read_text(file);
    if (text.empty() || text.compare(0, 3, "max") == 0) return std::nullopt;
    const uint64_t limit = std::strtoull(text.c_str(), nullptr, 10);
    if (limit >= unlimited_v1_bytes) return std::nullopt;
    return limit;
}

enum class RootGroup { skipped, read };

// The smallest limit in `file_name` of the folders from `root`/`group` up to
// `root` (the root's own file only when `root_group` says so).
std::optional<uint64_t> smallest_limit_on_the_way(const std::filesystem::path& root_folder,
                                                  const std::filesystem::path& group,
                                                  const std::string& file_name, RootGroup root_group) {
    const std::filesystem::path root = root_folder.lexically_normal();
    std::optional<uint64_t> smallest;
    auto take = [&](const std::filesystem::path& dir) {
        const std::optional<uint64_t> limit = limit_in_file(dir / file_name);
        if (limit && (!smallest || *limit < *smallest)) smallest = limit;
    };
    for (std::filesystem::path dir = (root / group.relative_path()).lexically_normal();
         dir != root && dir.has_relative_path() && dir.parent_path() != dir; dir = dir.parent_path()) {
        take(dir);
    }
    if (root_group == RootGroup::read) take(root);
    return smallest;
}

}  // namespace

std::optional<uint64_t> cgroup_memory_limit(const std::string& proc_cgroup_text,
                                            const std::filesystem::path& cgroup_root) {
    // The unified hierarchy is the line of hierarchy 0 with no controllers.
    const std::optional<std::filesystem::path> group = group_of_hierarchy(proc_cgroup_text, "");
    // The root group has no limit of its own; every group below it may.
    if (!group || group->relative_path().empty()) return std::nullopt;
    return smallest_limit_on_the_way(cgroup_root, *group, "memory.max", RootGroup::skipped);
}

std::optional<uint64_t> cgroup_v1_memory_limit(const std::string& proc_cgroup_text,
                                               const std::filesystem::path& memory_root) {
    const std::optional<std::filesystem::path> group = group_of_hierarchy(proc_cgroup_text, "memory");
    if (!group) return std::nullopt;
    return smallest_limit_on_the_way(memory_root, *group, "memory.limit_in_bytes", RootGroup::read);
}

std::optional<uint64_t> read_cgroup_memory_limit(const std::filesystem::path& system_root) {
    const std::string proc_cgroup = read_text(system_root / "proc/self/cgroup");
    const std::filesystem::path cgroup_mount = system_root / "sys/fs/cgroup";
    const std::optional<uint64_t> v2 = cgroup_memory_limit(proc_cgroup, cgroup_mount);
    const std::optional<uint64_t> v1 = cgroup_v1_memory_limit(proc_cgroup, cgroup_mount / "memory");
    if (v2 && v1) return std::min(*v2, *v1);
    return v2 ? v2 : v1;
}

MemoryFacts read_memory_facts() {
    MemoryFacts facts;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0) facts.physical_bytes = uint64_t(pages) * uint64_t(page_size);
    const std::string status = read_text("/proc/self/status");
    facts.address_space_room = room_under_limit(RLIMIT_AS, status_kib_field(status, "VmSize"));
    facts.data_room = room_under_limit(RLIMIT_DATA, status_kib_field(status, "VmData"));
    facts.cgroup_limit = read_cgroup_memory_limit("/");
    return facts;
}

void return_free_memory() {
    ::malloc_trim(0);
}

}  // namespace tolvar
