// Files of the largest size the engine takes on (4 GiB - 1 byte, sparse)
// whose header is broken: the engine judges the header from the first bytes
// and fails the file at once, without reading it whole, and leaves it as it
// was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/png_builder.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;
using test::PngBuilder;

constexpr int one_file_failed = 2;
// The largest file the engine takes on: sizes travel as 32-bit counts.
constexpr uintmax_t huge_file_size = 0xFFFFFFFFu;
// A run that read such a file whole would hold 4 GiB; one that judged its
// header from the first bytes holds a few megabytes.
constexpr long most_resident_kib = 256 * 1024;
// Reading 4 GiB takes seconds even from the page cache; failing from the
// header takes milliseconds.
constexpr double most_seconds = 5.0;

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

// The engine run on one file with nothing else around it, and what that
// run cost: its exit code, its largest resident size and its time.
struct MeasuredRun {
    int code = -1;
    long max_resident_kib = 0;
    double seconds = 0;
};

MeasuredRun run_core_measured(const std::string& file) {
    MeasuredRun run;
    const std::string binary = TOLVAR_CORE_BINARY;
    std::vector<std::string> args = {binary, "-run", file};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.max_resident_kib = usage.ru_maxrss;
    return run;
}

// A sparse file of the largest size the engine takes on (4 GiB - 1 byte)
// whose first bytes are `head`.
void make_huge_file(const fs::path& path, const ByteVec& head) {
    test::write_file(path, head);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, huge_file_size), 0);
    ::close(fd);
}

ByteVec first_bytes(const fs::path& path, size_t count) {
    ByteVec head(count);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::pread(fd, head.data(), count, 0) != static_cast<ssize_t>(count)) head.clear();
    if (fd >= 0) ::close(fd);
    return head;
}

// A file of 4 GiB - 1 bytes whose header is broken fails from its first
// bytes: the engine never reads it whole (its resident size stays far
// below the file's), ends at once with the one-file failure code and
// leaves the file as it was.
TEST(HugeFiles, ABrokenHeaderFailsBeforeTheFileIsRead) {
    ByteVec bad_ihdr_crc = PngBuilder().ihdr(8, 8, 8, 0).bytes();
    bad_ihdr_crc.back() ^= 1;
    ByteVec bad_signature = PngBuilder().ihdr(8, 8, 8, 0).bytes();
    bad_signature[7] = 0;
    ByteVec ihdr_too_long = PngBuilder().ihdr(8, 8, 8, 0).bytes();
    ihdr_too_long[11] = 14;
    struct Head {
        const char* name;
        ByteVec bytes;
    };
    const std::vector<Head> heads = {
        {"PNG with a damaged IHDR CRC", bad_ihdr_crc},
        {"PNG with a damaged signature", bad_signature},
        {"PNG whose IHDR length is wrong", ihdr_too_long},
        {"JPEG with stuffing for its first marker", {0xFF, 0xD8, 0xFF, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46}},
    };
    test::ScratchDir dir;
    for (const Head& c : heads) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / (c.bytes[0] == 0xFF ? "huge.jpg" : "huge.png");
        make_huge_file(p, c.bytes);
        const MeasuredRun run = run_core_measured(p.string());
        EXPECT_EQ(run.code, one_file_failed);
        EXPECT_LT(run.max_resident_kib, most_resident_kib);
        EXPECT_LT(run.seconds, most_seconds);
        EXPECT_EQ(fs::file_size(p), huge_file_size);
        EXPECT_EQ(first_bytes(p, c.bytes.size()), c.bytes);
        fs::remove(p);
        EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing left beside the file";
    }
}

}  // namespace
}  // namespace tolvar
