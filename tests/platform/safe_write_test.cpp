#include "core/platform/safe_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::read_file;
using test::ScratchDir;
using test::write_file;

const Bytes original_bytes(1000, 0xAB);
const Bytes smaller_bytes = [] {
    Bytes b(600);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
}();

bool replace(const fs::path& path, const Bytes& bytes) {
    InputStamp unchecked;
    unchecked.checked = false;
    return replace_file_contents(path, bytes.data(), bytes.size(), unchecked) == ReplaceOutcome::replaced;
}

size_t entry_count(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Lets N short writes (half of what was asked) through, then fails every
// later write as a full disk would.
struct WriteFault {
    static inline int remaining = 0;
    static ssize_t failing_pwrite(int fd, const void* data, size_t size, off_t offset) {
        if (remaining-- <= 0) {
            errno = ENOSPC;
            return -1;
        }
        return ::pwrite(fd, data, size > 1 ? size / 2 : size, offset);
    }
    explicit WriteFault(int writes_before_failure) {
        remaining = writes_before_failure;
        detail::safe_write_pwrite = failing_pwrite;
    }
    ~WriteFault() { detail::safe_write_pwrite = ::pwrite; }
};

TEST(SafeWrite, ReplacesContentKeepsModeAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    const fs::path file = dir / "a.png";
    write_file(file, original_bytes);
    chmod(file.c_str(), 0640);
    ASSERT_TRUE(replace(file, smaller_bytes));
    EXPECT_EQ(read_file(file), smaller_bytes);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(SafeWrite, SymbolicLinkStaysALinkAndItsTargetChanges) {
    ScratchDir dir;
    fs::create_directory(dir / "real");
    const fs::path target = dir / "real" / "a.jpg";
    write_file(target, original_bytes);
    fs::create_symlink(target, dir / "link.jpg");
    ASSERT_TRUE(replace(dir / "link.jpg", smaller_bytes));
    EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
    EXPECT_EQ(read_file(target), smaller_bytes);
}

TEST(SafeWrite, HardLinkedFileIsRewrittenInPlaceForEveryName) {
    ScratchDir dir;
    write_file(dir / "one.png", original_bytes);
    fs::create_hard_link(dir / "one.png", dir / "two.png");
    ASSERT_TRUE(replace(dir / "one.png", smaller_bytes));
    EXPECT_EQ(read_file(dir / "two.png"), smaller_bytes);
    EXPECT_EQ(fs::hard_link_count(dir / "one.png"), 2u);
}

TEST(SafeWrite, FailingWriteLeavesTheOriginalBytes) {
    for (int writes_before_failure : {0, 1}) {
        SCOPED_TRACE(writes_before_failure);
        ScratchDir dir;
        write_file(dir / "a.png", original_bytes);
        {
            WriteFault fault(writes_before_failure);
            EXPECT_FALSE(replace(dir / "a.png", smaller_bytes));
        }
        EXPECT_EQ(read_file(dir / "a.png"), original_bytes);
        EXPECT_EQ(entry_count(dir.path()), 1u) << "temporary file left behind";
    }
}

// The first write of the new bytes gets half through, the second fails;
// the restore writes then go through again.
int partial_calls = 0;
ssize_t partial_then_fail(int fd, const void* data, size_t size, off_t offset) {
    ++partial_calls;
    if (partial_calls == 1) return ::pwrite(fd, data, size / 2, offset);
    if (partial_calls == 2) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, data, size, offset);
}

TEST(SafeWrite, FailingInPlaceWritePutsTheOriginalBack) {
    ScratchDir dir;
    write_file(dir / "one.png", original_bytes);
    fs::create_hard_link(dir / "one.png", dir / "two.png");
    {
        // The first write of the new bytes gets through, the second fails;
        // the restore writes then go through again.
        partial_calls = 0;
        detail::safe_write_pwrite = partial_then_fail;
        EXPECT_FALSE(replace(dir / "one.png", smaller_bytes));
        detail::safe_write_pwrite = ::pwrite;
    }
    EXPECT_EQ(read_file(dir / "two.png"), original_bytes);
}

TEST(SafeWrite, ReadOnlyFolderFallsBackToRewritingInPlace) {
    ScratchDir dir;
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    write_file(locked / "a.png", original_bytes);
    chmod(dir.path().c_str(), 0755);
    chmod(locked.c_str(), 0555);
    // Root may write any folder: drop to an ordinary user in a child that
    // owns the file but not the folder.
    const uid_t nobody = 65534;
    if (geteuid() == 0) ASSERT_EQ(chown((locked / "a.png").c_str(), nobody, nobody), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(3);
        _exit(replace(locked / "a.png", smaller_bytes) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(locked / "a.png"), smaller_bytes);
    EXPECT_EQ(entry_count(locked), 1u);
}

TEST(SafeWrite, RefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    EXPECT_FALSE(replace(dir / "missing.png", smaller_bytes));
    EXPECT_FALSE(replace(dir.path(), smaller_bytes));
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    EXPECT_FALSE(replace(dir / "pipe.png", smaller_bytes));
}

}  // namespace
}  // namespace tolvar
