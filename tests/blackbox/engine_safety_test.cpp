// Runs the built engine as a process for what a run must guarantee beyond
// single files: each file worked on once per run and never by two engine
// processes at once, memory shared out between file threads, entries that
// cannot be examined reported, the help text, and the terminal title put
// back after the run.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "codec/png_builder.h"
#include "core/platform/write_backup.h"
#include "platform/write_test_support.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct Child {
    pid_t pid = -1;
};

struct Finished {
    int code = -1;
    long max_rss_kib = 0;
};

// Starts the engine with `args` in `cwd`, with `env` added to the
// environment; output goes to /dev/null.
Child start_engine(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {TOLVAR_CORE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> raw;
        for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    return {pid};
}

Finished wait_engine(Child child) {
    int status = 0;
    rusage usage{};
    while (wait4(child.pid, &status, 0, &usage) < 0) {
    }
    Finished done;
    done.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    done.max_rss_kib = usage.ru_maxrss;
    return done;
}

Finished run_engine(const std::vector<std::string>& args, const fs::path& cwd,
                    const std::vector<std::string>& env = {}) {
    return wait_engine(start_engine(args, cwd, env));
}

// A photograph-like RGB PNG of the given size, built row by row.
Bytes photo_png(uint32_t width, uint32_t height, uint32_t seed) {
    test::ByteVec raw;
    raw.reserve(size_t{height} * (width * 3 + 1));
    uint32_t noise = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const uint8_t grain = static_cast<uint8_t>((noise >> 16) & 7);
            raw.push_back(static_cast<uint8_t>((x * 255 / width + grain) & 255));
            raw.push_back(static_cast<uint8_t>((y * 255 / height + grain) & 255));
            raw.push_back(static_cast<uint8_t>(((x + y) * 128 / (width + height) + seed * 40 + grain) & 255));
        }
    }
    return test::PngBuilder().ihdr(width, height, 8, 2).idat(test::zlib_compress(raw)).iend().bytes();
}

// The bytes one engine pass makes of `input` with `options`.
Bytes one_pass(const Bytes& input, const std::string& name, const std::vector<std::string>& options) {
    test::ScratchDir dir;
    test::write_file(dir / name, input);
    std::vector<std::string> args = {"-run"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(name);
    EXPECT_EQ(run_engine(args, dir.path()).code, 0);
    return test::read_file(dir / name);
}

// A second pass must change the file, or repeated passes cannot be told
// from one.
bool second_pass_shows(const Bytes& input, const std::string& name, const std::vector<std::string>& options) {
    const Bytes once = one_pass(input, name, options);
    return once != input && one_pass(once, name, options) != once;
}

// Lossy work on a photograph: each further pass loses a little more.
const std::vector<std::string> lossy_options = {"-q=60", "-png-s0"};

const Bytes& photo() {
    static const Bytes b = photo_png(400, 300, 5);
    return b;
}

TEST(EngineOncePerFile, SameFileUnderManyNamesIsWorkedOnOnce) {
    if (!second_pass_shows(photo(), "a.png", lossy_options)) GTEST_SKIP() << "a second pass changes nothing";
    const Bytes expected = one_pass(photo(), "a.png", lossy_options);
    test::ScratchDir dir;
    fs::create_directory(dir / "sub");
    test::write_file(dir / "a.png", photo());
    fs::create_symlink("a.png", dir / "link.png");
    fs::create_hard_link(dir / "a.png", dir / "sub" / "hard.png");
    for (const char* threads : {"-process=2", "-process=4"}) {
        SCOPED_TRACE(threads);
        test::write_file(dir / "a.png", photo());  // in place: the hard link sees it too
        std::vector<std::string> args = {"-run",     threads,        "a.png", "./a.png", "a.png",
                                         "link.png", "sub/hard.png", "sub",   "."};
        args.insert(args.begin() + 1, lossy_options.begin(), lossy_options.end());
        EXPECT_EQ(run_engine(args, dir.path()).code, 0);
        EXPECT_EQ(test::read_file(dir / "a.png"), expected) << "one pass, not several";
        EXPECT_EQ(test::read_file(dir / "sub" / "hard.png"), expected);
    }
}

// A run was killed after it had rewritten a hard-linked file in place but
// before it removed the backup. The next run puts the original back and
// then works on it as on any file: from its restored size, not the size
// the file had when the run first looked at it.
TEST(EngineRecovery, AFileRecoveredFromAKilledRunIsThenOptimized) {
    test::ScratchDir dir;
    const fs::path app_data = dir / "app-data";
    fs::create_directory(app_data);
    test::EnvVar app_data_env("LOCALAPPDATA", app_data.c_str());
    fs::create_directory(dir / "files");
    const fs::path file = fs::canonical(dir / "files") / "a.png";
    test::write_file(file, photo());
    fs::create_hard_link(file, dir / "files" / "b.png");
    const Bytes half(photo().begin(), photo().begin() + static_cast<std::ptrdiff_t>(photo().size() / 2));
    {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        WriteBackup left_by_killed_run;
        ASSERT_EQ(left_by_killed_run.save(file, st, photo(), ByteSpan{half.data(), half.size()}, true),
                  WriteBackup::Saved::saved);
    }
    test::write_file(file, half);  // the rewrite was complete: new bytes, cut to their length

    std::vector<std::string> args = {"-run", "files/a.png"};
    args.insert(args.begin() + 1, lossy_options.begin(), lossy_options.end());
    EXPECT_EQ(run_engine(args, dir.path(), {"LOCALAPPDATA=" + app_data.string()}).code, 0);
    const Bytes now = test::read_file(file);
    EXPECT_LT(now.size(), photo().size()) << "the restored original was not worked on";
    EXPECT_NE(now, half);
    EXPECT_EQ(test::read_file(dir / "files" / "b.png"), now);
    EXPECT_EQ(test::names_in(dir / "files"), (std::vector<std::string>{"a.png", "b.png"}));
}

// The engine run by a user who may have no process or thread beside it
// (RLIMIT_NPROC of 1): no file thread, and no helper thread inside a
// pipeline, can be created. The run must still do every file, on the one
// thread it has, instead of ending with an uncaught error.
int run_without_threads(const std::vector<std::string>& args, const fs::path& cwd) {
    // A user of its own, so that no other process counts against the limit.
    constexpr uid_t lone_user = 54321;
    // A copy of the engine in the world-readable scratch folder: the build
    // folder may sit below one that other users cannot enter.
    const fs::path engine = cwd / "core";
    fs::copy_file(TOLVAR_CORE_BINARY, engine, fs::copy_options::overwrite_existing);
    fs::permissions(engine, fs::perms(0755));
    std::vector<std::string> argv = {engine.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(null_fd, fd);
        const rlimit one{1, 1};
        const std::string app_data = "LOCALAPPDATA=" + (cwd / "app-data").string();
        putenv(const_cast<char*>(app_data.c_str()));
        if (chdir(cwd.c_str()) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0 || setgroups(0, nullptr) != 0 ||
            setgid(lone_user) != 0 || setuid(lone_user) != 0)
            _exit(126);
        std::vector<char*> raw;
        for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    return wait_engine({pid}).code;
}

TEST(EngineThreads, ThreadsThatCannotBeCreatedDoNotEndTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the engine as a user of its own";
    test::ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    fs::create_directory(dir / "app-data");
    const std::vector<std::string> names = {"a.png", "b.png", "c.png"};
    for (size_t i = 0; i < names.size(); ++i)
        test::write_file(dir / names[i], photo_png(160, 120, static_cast<uint32_t>(i)));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        ASSERT_EQ(chown(entry.path().c_str(), 54321, 54321), 0);
    std::vector<std::string> args = {"-run", "-l", "-png-s2", "-process=4"};
    args.insert(args.end(), names.begin(), names.end());
    EXPECT_EQ(run_without_threads(args, dir.path()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_LT(test::read_file(dir / names[i]).size(),
                  photo_png(160, 120, static_cast<uint32_t>(i)).size());
    }
}

TEST(EngineOncePerFile, AFileLockedByAnotherProcessIsLeftAlone) {
    test::ScratchDir dir;
    test::write_file(dir / "held.png", photo());
    test::write_file(dir / "free.png", photo());
    const int held = open((dir / "held.png").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    std::vector<std::string> args = {"-run", "held.png", "free.png"};
    args.insert(args.begin() + 1, lossy_options.begin(), lossy_options.end());
    EXPECT_EQ(run_engine(args, dir.path()).code, 0) << "a held file is skipped, not failed";
    EXPECT_EQ(test::read_file(dir / "held.png"), photo());
    EXPECT_NE(test::read_file(dir / "free.png"), photo());
    close(held);
}

TEST(EngineOncePerFile, TwoEnginesAtOnceWorkOnEachFileAtMostOnce) {
    if (!second_pass_shows(photo(), "a.png", lossy_options)) GTEST_SKIP() << "a second pass changes nothing";
    const Bytes expected = one_pass(photo(), "a.png", lossy_options);
    test::ScratchDir dir;
    std::vector<std::string> args = {"-run", "-process=2"};
    args.insert(args.end(), lossy_options.begin(), lossy_options.end());
    constexpr int file_count = 24;
    for (int i = 0; i < file_count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".png";
        test::write_file(dir / name, photo());
        args.push_back(name);
    }
    // A slow file last in both lists keeps each engine alive until the
    // other has passed every small file.
    test::write_file(dir / "slow.png", photo_png(1200, 900, 1));
    args.push_back("slow.png");
    Child first = start_engine(args, dir.path());
    Child second = start_engine(args, dir.path());
    EXPECT_EQ(wait_engine(first).code, 0);
    EXPECT_EQ(wait_engine(second).code, 0);
    for (int i = 0; i < file_count; ++i) {
        const Bytes now = test::read_file(dir / ("f" + std::to_string(i) + ".png"));
        EXPECT_NE(now, photo()) << "file " << i << " was left alone by both";
        EXPECT_EQ(now, expected) << "file " << i << " was worked on more than once"
                                 << (now == one_pass(expected, "a.png", lossy_options) ? " (twice)"
                                                                                       : " (other)");
    }
}

// A memory budget below any file's estimate makes every file run alone:
// the engine's peak stays near that of one file, not the sum of its
// threads. TOLVAR_MEMORY_BUDGET_MB exists for this test only.
TEST(EngineMemoryBudget, ATinyBudgetRunsBigFilesOneAtATime) {
    test::ScratchDir dir;
    fs::create_directory(dir / "big");
    // Large in memory, quick to work on: flat images compress to little.
    constexpr uint32_t side = 3000;
    test::ByteVec raw(size_t{side} * (side * 3 + 1), 0x80);
    for (uint32_t y = 0; y < side; ++y) raw[size_t{y} * (side * 3 + 1)] = 0;
    for (int i = 0; i < 4; ++i) {
        raw[1 + i] = static_cast<uint8_t>(i);  // each file its own bytes
        test::write_file(
            dir / "big" / ("b" + std::to_string(i) + ".png"),
            test::PngBuilder().ihdr(side, side, 8, 2).idat(test::zlib_compress(raw)).iend().bytes());
    }
    const std::vector<std::string> common = {"-run", "-process=4", "-png-s0", "-l"};
    auto run_on = [&](const std::vector<std::string>& inputs, const std::vector<std::string>& env) {
        std::vector<std::string> args = common;
        args.insert(args.end(), inputs.begin(), inputs.end());
        // Each run on fresh copies, so that every run has the same work.
        test::ScratchDir copy;
        fs::copy(dir.path(), copy.path(), fs::copy_options::recursive);
        return run_engine(args, copy.path(), env);
    };
    const Finished one = run_on({"big/b0.png"}, {});
    const Finished budgeted = run_on({"big"}, {"TOLVAR_MEMORY_BUDGET_MB=1"});
    const Finished free_run = run_on({"big"}, {});
    ASSERT_EQ(one.code, 0);
    EXPECT_EQ(budgeted.code, 0);
    EXPECT_EQ(free_run.code, 0);
    RecordProperty("one_file_max_rss_kib", std::to_string(one.max_rss_kib));
    RecordProperty("budgeted_max_rss_kib", std::to_string(budgeted.max_rss_kib));
    RecordProperty("free_max_rss_kib", std::to_string(free_run.max_rss_kib));
    // Two file threads without a budget need about twice one file's peak,
    // but how much two files overlap varies from run to run, so the bound
    // is set from one file's peak, not from the free run's. Files run one
    // after the other still leave the allocator's slack (freed heap that
    // a thread's arena keeps, with large blocks taken from the heap once
    // glibc has raised its mapping threshold): under half a file here.
    if (free_run.max_rss_kib < one.max_rss_kib * 3 / 2)
        GTEST_SKIP() << "the files did not overlap without a budget";
    EXPECT_LT(budgeted.max_rss_kib, one.max_rss_kib * 8 / 5)
        << "one file " << one.max_rss_kib << " KiB, budgeted folder " << budgeted.max_rss_kib
        << " KiB, free folder " << free_run.max_rss_kib << " KiB";
}

// Makes a chain of folders, each named by 200 letters, deeper than the
// system's path limit, by relative steps; returns a descriptor of the last.
int make_deep_chain(const fs::path& top, int depth) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(200, 'd');
    for (int i = 0; i < depth && fd >= 0; ++i) {
        mkdirat(fd, name.c_str(), 0755);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    return fd;
}

// Removes the chain again, deepest first, by the same relative steps.
void remove_deep_chain(const fs::path& top, int depth) {
    const std::string name(200, 'd');
    for (int level = depth; level > 0; --level) {
        int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < level - 1 && fd >= 0; ++i) {
            const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
        }
        if (fd < 0) return;
        const int last = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        unlinkat(last, "a.png", 0);
        close(last);
        unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        close(fd);
    }
}

TEST(EngineCollection, AFileBelowAPathLongerThanTheLimitIsAFailedEntry) {
    test::ScratchDir dir;
    fs::create_directory(dir / "top");
    test::write_file(dir / "top" / "a.png", photo_png(64, 64, 2));
    constexpr int depth = 25;  // 25 x 201 bytes: past the 4096-byte limit
    const int deepest = make_deep_chain(dir / "top", depth);
    ASSERT_GE(deepest, 0);
    const Bytes png = photo_png(64, 64, 3);
    const int file = openat(deepest, "a.png", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, png.data(), png.size()), static_cast<ssize_t>(png.size()));
    close(file);
    close(deepest);
    EXPECT_EQ(run_engine({"-run", "top"}, dir.path()).code, 1);
    EXPECT_EQ(run_engine({"-run", "-quiet", "top"}, dir.path()).code, 1);
    remove_deep_chain(dir / "top", depth);
}

TEST(EngineHelp, PrintsUsageToStandardOutputAndEndsWithZero) {
    for (const char* option : {"-h", "-help"}) {
        std::string output;
        EXPECT_EQ(test::run_program({TOLVAR_CORE_BINARY, option, "-run", "missing.png"}, &output), 0);
        EXPECT_NE(output.find("-run"), std::string::npos) << output;
        EXPECT_NE(output.find("-lossless"), std::string::npos);
        EXPECT_NE(output.find("exit codes"), std::string::npos);
        EXPECT_NE(output.find("57"), std::string::npos);
    }
    std::string output;
    EXPECT_EQ(test::run_program({TOLVAR_CORE_BINARY, "-run", "missing.png"}, &output), 1);
    EXPECT_EQ(output, "") << "no output without -h";
}

// Runs the engine in a new session on a pseudo-terminal and returns what
// it wrote to the terminal.
std::string terminal_output(const std::vector<std::string>& args, const fs::path& cwd) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<std::string> argv = {TOLVAR_CORE_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    std::string seen;
    char buffer[256];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) break;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child's side is closed
        seen.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return seen;
}

TEST(EngineTitle, TheTerminalsTitleIsSavedSetAndPutBack) {
    test::ScratchDir dir;
    test::write_file(dir / "a.png", photo_png(32, 32, 4));
    const std::string shown = terminal_output({"-run", "a.png"}, dir.path());
    EXPECT_EQ(shown, "\033[22;0t\033]0;(0%) - tolvar\007\033[23;0t");
    EXPECT_EQ(terminal_output({"-run", "-quiet", "a.png"}, dir.path()), "") << "quiet runs leave the title";
    EXPECT_EQ(terminal_output({"-run", "missing.png"}, dir.path()), "")
        << "as before: no title when an input is missing";
}

}  // namespace
}  // namespace tolvar
