// The control-group memory limit as read from a tree of files laid out like
// /proc and /sys/fs/cgroup: the unified (v2) hierarchy, the v1 memory
// controller, neither, "no limit" values, and groups nested several deep.
#include "core/platform/memory_facts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

// What the kernel writes in memory.limit_in_bytes of a v1 group with no
// limit (its page-counter maximum in 4 KiB pages).
constexpr const char* v1_no_limit = "9223372036854771712\n";

// One row is a small tree and the answer expected from it. A limit file that the row does not list
// is not created, so the reader also meets gaps, such as the nested v1 row with nothing at the top
// of the memory folder.
struct TreeCase {
    const char* name;
    const char* proc_self_cgroup;
    std::vector<std::pair<const char*, const char*>> files;  // below sys/fs/cgroup
    // Having no value is right both when the limits found mean "none" and when no limit file
    // exists.
    std::optional<uint64_t> limit;
};

// A group is bound by its ancestors too, so the answer is the smallest limit on the path up from
// it. For /a/b/c the values 9000, max and 7000 give 7000: max sets nothing, and the group's own
// 9000 is looser than what a allows.
TEST(ReadCgroupMemoryLimit, ReadsEveryLayoutFromAFakeRoot) {
    const std::vector<TreeCase> cases = {
        {"v2: the group's memory.max", "0::/app\n", {{"app/memory.max", "4096\n"}}, 4096},
        {"v2: max means none", "0::/app\n", {{"app/memory.max", "max\n"}}, std::nullopt},
        {"v2: nested, the tightest on the way up",
         "0::/a/b/c\n",
         {{"a/memory.max", "7000\n"}, {"a/b/memory.max", "max\n"}, {"a/b/c/memory.max", "9000\n"}},
         7000},
        {"v1: the group's limit_in_bytes",
         "5:cpu,cpuacct:/\n4:memory:/job\n0::/\n",
         {{"memory/memory.limit_in_bytes", v1_no_limit}, {"memory/job/memory.limit_in_bytes", "2048\n"}},
         2048},
        {"v1: the no-limit value everywhere means none",
         "4:memory:/job\n0::/\n",
         {{"memory/memory.limit_in_bytes", v1_no_limit}, {"memory/job/memory.limit_in_bytes", v1_no_limit}},
         std::nullopt},
        {"v1: nested, the tightest on the way up",
         "4:memory:/outer/mid/inner\n",
         {{"memory/outer/memory.limit_in_bytes", "3000\n"},
          {"memory/outer/mid/memory.limit_in_bytes", "1000\n"},
          {"memory/outer/mid/inner/memory.limit_in_bytes", v1_no_limit}},
         1000},
        {"v1: memory shares a line with other controllers",
         "3:cpu,memory,pids:/job\n",
         {{"memory/job/memory.limit_in_bytes", "8192\n"}},
         8192},
        {"v1: a container sees its own group at the mount",
         "4:memory:/docker/0123abcd\n",
         {{"memory/memory.limit_in_bytes", "65536\n"}},
         65536},
        {"v1 and v2 both set one: the smaller",
         "4:memory:/job\n0::/job\n",
         {{"memory/job/memory.limit_in_bytes", "5000\n"}, {"job/memory.max", "6000\n"}},
         5000},
        {"no control groups at all", "", {}, std::nullopt},
        {"groups named but no limit files", "4:memory:/job\n0::/job\n", {}, std::nullopt},
    };
    for (const TreeCase& c : cases) {
        // Each row gets a new root. In a shared one, the memory/job files of earlier rows would
        // give a limit to the row that names groups but has no limit files.
        test::ScratchDir root;
        fs::create_directories(root / "proc" / "self");
        // Written even when the text is empty, so that row reads an empty file, while the test
        // below has no file to open.
        test::write_file(root / "proc" / "self" / "cgroup", std::string(c.proc_self_cgroup));
        for (const auto& [relative, text] : c.files) {
            const fs::path file = root.path() / "sys" / "fs" / "cgroup" / relative;
            fs::create_directories(file.parent_path());
            test::write_file(file, std::string(text));
        }
        EXPECT_EQ(read_cgroup_memory_limit(root.path()), c.limit) << c.name;
    }
}

// The root is an empty folder here, and the missing group list has to give "no limit" as an
// ordinary answer.
TEST(ReadCgroupMemoryLimit, NoProcFolderMeansNoLimit) {
    test::ScratchDir root;
    EXPECT_EQ(read_cgroup_memory_limit(root.path()), std::nullopt);
}

}  // namespace
}  // namespace tolvar
