// The memory budget shared by the file threads: where it comes from, and
// how files wait for it.
#include "core/driver/memory_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/test_support.h"

namespace tolvar {
namespace {

constexpr uint64_t GiB = uint64_t{1} << 30;

TEST(MemoryBudgetFrom, TakesTheTightestOfMachineGroupAndLimits) {
    struct Case {
        const char* name;
        MemoryFacts facts;
        uint64_t budget;
    };
    // An empty field means no limit is known, while a room of 0 is a real limit and gives a budget
    // of 0. In the row where the tightest wins, the group limit of 6 GiB replaces the 16 GiB
    // machine and half of it is 3 GiB; three quarters of 8 GiB is 6 GiB and of 2 GiB is 1.5 GiB,
    // so the result is 1.5 GiB.
    const std::vector<Case> cases = {
        {"half of physical memory", {16 * GiB, {}, {}, {}}, 8 * GiB},
        {"a container's limit is its machine", {16 * GiB, {}, {}, 4 * GiB}, 2 * GiB},
        {"a group limit above the machine changes nothing", {16 * GiB, {}, {}, 64 * GiB}, 8 * GiB},
        {"three quarters of the address-space room", {16 * GiB, 2 * GiB, {}, {}}, 3 * GiB / 2},
        {"three quarters of the data room", {16 * GiB, {}, 4 * GiB, {}}, 3 * GiB},
        {"the tightest wins", {16 * GiB, 8 * GiB, 2 * GiB, 6 * GiB}, 3 * GiB / 2},
        {"no room left at all", {16 * GiB, 0, {}, {}}, 0},
        {"unknown machine size", {0, {}, {}, {}}, 1 * GiB},
    };
    for (const Case& c : cases) EXPECT_EQ(memory_budget_from(c.facts), c.budget) << c.name;
}

TEST(MemoryBudgetFrom, ReadsTheRealMachine) {
    const MemoryFacts facts = read_memory_facts();
    EXPECT_GT(facts.physical_bytes, 0u);
    const uint64_t budget = memory_budget_from(facts);
    // The numbers differ from machine to machine, so only the bounds are checked.
    EXPECT_GT(budget, 0u);
    EXPECT_LE(budget, facts.physical_bytes);
}

TEST(CgroupMemoryLimit, SmallestLimitOnTheWayToTheRoot) {
    test::ScratchDir root;
    std::filesystem::create_directories(root / "outer" / "inner");
    test::write_file(root / "memory.max", std::string("100\n"));  // the root's own file is ignored
    test::write_file(root / "outer" / "memory.max", std::string("5000\n"));
    // The word max sets no limit at this level, so the 5000 of the outer group is the smallest one
    // left.
    test::write_file(root / "outer" / "inner" / "memory.max", std::string("max\n"));
    EXPECT_EQ(cgroup_memory_limit("0::/outer/inner\n", root.path()), 5000u);
    // Only the line starting with 0:: names the group in the unified hierarchy; the numbered lines
    // before it must be skipped, whatever their paths.
    EXPECT_EQ(cgroup_memory_limit("4:memory:/x\n1:cpu:/\n0::/outer/inner\n", root.path()), 5000u);
    test::write_file(root / "outer" / "inner" / "memory.max", std::string("3000\n"));
    EXPECT_EQ(cgroup_memory_limit("0::/outer/inner\n", root.path()), 3000u);
    EXPECT_EQ(cgroup_memory_limit("0::/\n", root.path()), std::nullopt) << "the root sets no limit";
    EXPECT_EQ(cgroup_memory_limit("4:memory:/outer\n", root.path()), std::nullopt) << "no unified hierarchy";
    EXPECT_EQ(cgroup_memory_limit("0::/missing\n", root.path()), std::nullopt);
}

// Runs `estimates` on `threads` threads through one budget; each file holds
// its reservation for a moment. Records the most reserved at once and
// whether a file over the budget ever ran beside another.
struct BudgetRun {
    uint64_t most_reserved = 0;
    unsigned most_running = 0;
    bool oversized_shared = false;
};

BudgetRun run_files(uint64_t budget_bytes, const std::vector<uint64_t>& estimates, unsigned threads) {
    MemoryBudget budget(budget_bytes);
    std::atomic<size_t> next{0};
    std::mutex record_mutex;
    BudgetRun run;
    auto worker = [&] {
        // fetch_add hands out each index once, so no two workers run the same file and a worker
        // stops when its index passes the end.
        for (size_t i; (i = next.fetch_add(1)) < estimates.size();) {
            // The reservation lives until the end of this loop pass, so the sleep below happens
            // while the memory is still held.
            MemoryBudget::Reservation held = budget.reserve(estimates[i]);
            {
                // Guards the record only. Other threads can still reserve and release between the
                // calls, so each figure is a sample taken while this file holds its share.
                std::lock_guard lock(record_mutex);
                run.most_reserved = std::max(run.most_reserved, budget.reserved());
                run.most_running = std::max(run.most_running, budget.running());
                if (estimates[i] > budget_bytes && budget.running() > 1) run.oversized_shared = true;
            }
            // The pause varies from 200 to 422 microseconds with the index, so that files finish
            // out of step and releases meet waiting files in different orders.
            std::this_thread::sleep_for(std::chrono::microseconds(200 + 37 * (i % 7)));
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    // After the joins each reservation has been given back, so anything left over is a counting
    // error.
    EXPECT_EQ(budget.reserved(), 0u);
    EXPECT_EQ(budget.running(), 0u);
    return run;
}

TEST(MemoryBudget, FilesWaitRunAloneAndNeverDeadlock) {
    struct Case {
        const char* name;
        uint64_t budget;
        std::vector<uint64_t> estimates;
        unsigned most_running;  // exact when the pattern forces it, else an upper bound
        bool exact;
    };
    std::vector<uint64_t> mixed;
    // Eight of the 64 files, at indexes 0, 9 and so on to 63, ask for 5000, five times the budget
    // used below. The others ask for 100 to 300.
    for (int i = 0; i < 64; ++i) mixed.push_back(i % 9 == 0 ? 5000 : 100 + 50 * (i % 5));
    // With 400 each, two files take 800 and a third would make 1200, so two is the ceiling, but
    // scheduling may keep them from overlapping and the row is not exact. With a budget of 0 each
    // file is over it, and the files still run, one by one.
    const std::vector<Case> cases = {
        {"all fit at once", 1000, std::vector<uint64_t>(32, 100), 8, false},
        {"two at a time", 1000, std::vector<uint64_t>(40, 400), 2, false},
        {"every file over the budget runs alone", 1000, std::vector<uint64_t>(24, 1500), 1, true},
        {"a file as large as the budget runs alone", 1000, std::vector<uint64_t>(16, 1000), 1, true},
        {"oversized files among small ones", 1000, mixed, 8, false},
        {"zero budget", 0, std::vector<uint64_t>(16, 10), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The launch policy matters: a deferred task would not start by itself, and wait_for would
        // return deferred instead of ready.
        auto finished = std::async(std::launch::async, [&] { return run_files(c.budget, c.estimates, 8); });
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deadlock";
        const BudgetRun run = finished.get();
        EXPECT_FALSE(run.oversized_shared);
        if (c.exact)
            EXPECT_EQ(run.most_running, c.most_running);
        else
            EXPECT_LE(run.most_running, c.most_running);
        // A file over the budget reserves more than the budget while alone, so the ceiling is the
        // larger of the two: 5000 for the mixed row, 1000 for the row of 400s.
        const uint64_t largest = *std::max_element(c.estimates.begin(), c.estimates.end());
        EXPECT_LE(run.most_reserved, std::max(c.budget, largest));
    }
}

TEST(MemoryBudget, AWaitingFileStartsWhenMemoryComesBack) {
    MemoryBudget budget(1000);
    // Held through a pointer so that the test can give the memory back at a chosen moment, before
    // the scope ends.
    auto first = std::make_unique<MemoryBudget::Reservation>(budget.reserve(700));
    std::atomic<bool> second_started{false};
    std::thread second([&] {
        MemoryBudget::Reservation held = budget.reserve(600);
        second_started = true;
    });
    // Gives the second thread time to reach its request. If it is slower than this, the check
    // below still holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_started) << "700 + 600 passes the budget";
    first.reset();
    second.join();
    EXPECT_TRUE(second_started);
}

TEST(MemoryBudget, ALargeFileIsNotOvertakenBySmallOnes) {
    MemoryBudget budget(1000);
    // This small reservation is what keeps the large file waiting, as a file over the budget needs
    // the budget to itself.
    auto small = std::make_unique<MemoryBudget::Reservation>(budget.reserve(100));
    std::atomic<bool> large_started{false}, later_small_started{false};
    std::thread large([&] {
        MemoryBudget::Reservation held = budget.reserve(2000);
        large_started = true;
        EXPECT_EQ(budget.running(), 1u) << "a file over the budget runs alone";
    });
    // The large file must have asked before the later small one does. In the other order 100 + 100
    // would fit at once and the order check would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::thread later_small([&] {
        MemoryBudget::Reservation held = budget.reserve(100);
        later_small_started = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(large_started);
    EXPECT_FALSE(later_small_started) << "files start in the order they asked";
    small.reset();
    large.join();
    later_small.join();
    EXPECT_TRUE(later_small_started);
}

}  // namespace
}  // namespace tolvar
