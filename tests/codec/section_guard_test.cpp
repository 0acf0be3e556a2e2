// Parallel sections that run out of memory: the failure comes back as a
// code after the join instead of ending the process.
#include "core/codec/section_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace tolvar {
namespace {

TEST(SectionGuard, AFailingSectionBecomesACodeAndTheOthersFinish) {
    SectionGuard guard;
    bool others_ran[2] = {false, false};
    guard.run_all({
        [&] {
#if defined(__SANITIZE_ADDRESS__)
            throw std::bad_alloc();  // the sanitizer reports a huge request instead of failing it
#else
            // A real allocation the system refuses.
            std::vector<uint8_t> huge(size_t{1} << 62);
            huge[0] = 1;
#endif
        },
        [&] { others_ran[0] = true; },
        [&] { others_ran[1] = true; },
    });
    EXPECT_TRUE(guard.failed());
    EXPECT_EQ(guard.code(), codec_status::out_of_memory);
    EXPECT_TRUE(others_ran[0] && others_ran[1]);
}

TEST(SectionGuard, CodesOfExceptions) {
    struct Case {
        const char* name;
        void (*body)();
        unsigned code;
    };
    const Case cases[] = {
        {"nothing thrown", [] {}, 0},
        {"bad_alloc", [] { throw std::bad_alloc(); }, codec_status::out_of_memory},
        {"length_error", [] { throw std::length_error("too long"); }, codec_status::out_of_memory},
        {"anything else", [] { throw std::runtime_error("other"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SectionGuard guard;
        guard.run(c.body);
        EXPECT_EQ(guard.code(), c.code);
    }
}

}  // namespace
}  // namespace tolvar
