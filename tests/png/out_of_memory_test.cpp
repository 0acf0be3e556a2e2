// Running out of memory is one file's failure, never the run's: the engine
// runs under a real address-space limit over a folder holding an image too
// large for it and a small one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVAR_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVAR_SHADOW_MEMORY 1
#endif
#endif

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;

// A 16000 x 16000 image takes 1 GB as RGBA. Under 1 GiB of address space
// its decode fails at once; under 2 GiB it decodes and the run fails later,
// in the analysis or inside the encoders' parallel sections (about ten
// seconds a mode: the default mode always runs, the others when
// TOLVAR_SLOW_TESTS is set). The small file and the threads' stacks need a
// small part of either limit.
constexpr rlim_t decode_fails_limit = rlim_t{1} << 30;
constexpr rlim_t encode_fails_limit = rlim_t{2} << 30;
constexpr uint32_t large_side = 16000;

// Runs the engine with its address space limited; returns its exit code,
// or 128 + the signal that ended it.
int run_core_limited(const std::vector<std::string>& options, rlim_t limit) {
    std::vector<std::string> args = {TOLVAR_CORE_BINARY, "-run"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const rlimit cap{limit, limit};
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct LimitCase {
    rlim_t limit;
    std::vector<std::string> options;
    bool slow;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << (c.limit >> 20) << " MiB";
    for (const std::string& o : c.options) *os << " " << o;
}

class OutOfMemory : public ::testing::TestWithParam<LimitCase> {};

TEST_P(OutOfMemory, TheLargeFileFailsAndTheOthersGoOn) {
#ifdef TOLVAR_SHADOW_MEMORY
    GTEST_SKIP() << "sanitizer shadow memory does not fit an address-space limit";
#endif
    const LimitCase& c = GetParam();
    if (c.slow && std::getenv("TOLVAR_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set TOLVAR_SLOW_TESTS to run";
    test::ScratchDir dir;
    const ByteVec large = test::large_gray_png(large_side, large_side);
    // A palette file that every mode shrinks.
    const ByteVec small = test::read_file(test::corpus_file("pngsuite/basn3p08.png"));
    test::write_file(dir / "large.png", large);
    test::write_file(dir / "small.png", small);

    std::vector<std::string> options = c.options;
    options.push_back(dir.path().string());
    const int code = run_core_limited(options, c.limit);
    ASSERT_NE(code, 127) << "the limit could not be set";
    EXPECT_EQ(code, 1) << "no crash, and the large file counts as failed";
    EXPECT_EQ(test::read_file(dir / "large.png"), large);
    const ByteVec after = test::read_file(dir / "small.png");
    EXPECT_LT(after.size(), small.size()) << "the small file is optimized all the same";
    EXPECT_TRUE(test::libpng_decode_rgba(after).ok);
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "no temporary file stays behind";
}

INSTANTIATE_TEST_SUITE_P(Engine, OutOfMemory,
                         ::testing::Values(LimitCase{decode_fails_limit, {}, false},
                                           LimitCase{
                                               decode_fails_limit, {"-l", "-png-s1", "-process=4"}, false},
                                           LimitCase{encode_fails_limit, {}, false},
                                           LimitCase{encode_fails_limit, {"-l", "-png-s1"}, true},
                                           LimitCase{encode_fails_limit, {"-q=40", "-process=4"}, true}),
                         [](const auto& info) {
                             return std::string(info.param.slow ? "Slow" : "Quick") +
                                    std::to_string(info.index);
                         });

}  // namespace
}  // namespace tolvar
