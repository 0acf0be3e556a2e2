/*
 * Runs file_worker on several threads over one shared RunShared and checks the combined result.
 * The threads draw file indexes from a common counter, so its final value shows how often they
 * asked for work.
 */
#include "core/driver/dispatch.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/driver/command_line.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

// EXPECT is used because ASSERT macros cannot return from a function that gives back a value.
DefaultFlags run_flags() {
    CommandLine line;
    line.flags = initial_flags();
    EXPECT_FALSE(scan_arguments({"-run"}, line));
    EXPECT_FALSE(validate_flags(line));
    return line.flags;
}

uint32_t run_threads(const std::vector<std::string>& files, unsigned count, RunShared& shared) {
    std::vector<std::thread> threads;
    // Each thread gets its own copy of the list and flags, but all use the same `shared`, which
    // the joins below keep valid long enough.
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(file_worker, files, &shared, run_flags());
    for (auto& t : threads) t.join();
    return shared.run_result.load();
}

// One good and one broken file are tried, so both outcomes must be independent of the thread
// count.
TEST(FileWorker, ThirtyTwoThreadsOverOneFileGiveTheResultOfOne) {
    test::ScratchDir dir;
    const auto good = (dir / "a.png").string();
    const auto bad = (dir / "b.png").string();
    test::write_file(good, test::read_file(test::corpus_file("pngsuite/basn2c08.png")));
    test::write_file(bad, std::string(100, 'x'));
    for (const auto& file : {good, bad}) {
        RunShared one, many;
        EXPECT_EQ(run_threads({file}, 1, one), run_threads({file}, 32, many));
        // Every thread took one index past the end and stopped.
        EXPECT_EQ(many.next_index.load(), 33u);
        EXPECT_FALSE(many.single_file_failed);
    }
}

TEST(FileWorker, EachFileIsTakenOnce) {
    test::ScratchDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 50; ++i) files.push_back((dir / ("missing" + std::to_string(i) + ".png")).string());
    RunShared shared;
    EXPECT_EQ(run_threads(files, 8, shared), 1u);
    // 50 files plus one index past the end for each of the 8 threads.
    EXPECT_EQ(shared.next_index.load(), 58u);
}

}  // namespace
}  // namespace tolvar
