#include "core/platform/write_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/platform/safe_write.h"
#include "core/platform/temp_file.h"
#include "support/test_support.h"
#include "write_test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using detail::WriteStep;
using test::Bytes;
using test::EnvVar;
using test::names_in;
using test::read_file;
using test::ScratchDir;
using test::write_file;

const Bytes original_bytes(5000, 0x61);
const Bytes smaller_bytes(2000, 0x7A);

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        chmod(scratch.path().c_str(), 0755);
        fs::create_directory(dir);
        fs::create_directory(app_data);
    }
    ScratchDir scratch;
    const fs::path dir = scratch / "files";
    const fs::path app_data = scratch / "app-data";
    EnvVar app_data_env{"LOCALAPPDATA", app_data.c_str()};
};

TEST_F(Recovery, RemovesOnlyUnheldTemporaryFilesOfTheFilesOwnPattern) {
    write_file(dir / "a.png", original_bytes);
    const std::string prefix = temp_name_prefix("a.png");
    const std::vector<std::string> stale = {prefix + "Ab3xY9", prefix + "000000"};
    const std::vector<std::string> kept = {prefix + "Ab3xY",      prefix + "Ab3xY9z",
                                           prefix + "Ab-xY9",     temp_name_prefix("b.png") + "Ab3xY9",
                                           "a.png.tolvar-Ab3xY9", prefix + "held00"};
    for (const auto& name : stale) write_file(dir / name, std::string("partial"));
    for (const auto& name : kept) write_file(dir / name, std::string("other"));
    // A running engine holds its temporary file locked.
    const int held = open((dir / (prefix + "held00")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_TRUE(recover_interrupted_write(dir / "a.png"));
    close(held);
    std::vector<std::string> expected = kept;
    expected.push_back("a.png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(read_file(dir / "a.png"), original_bytes);
}

TEST_F(Recovery, NothingToRecoverIsFine) {
    write_file(dir / "a.png", original_bytes);
    EXPECT_TRUE(recover_interrupted_write(dir / "a.png"));
    EXPECT_TRUE(recover_interrupted_write(dir / "missing.png"));
    EXPECT_EQ(read_file(dir / "a.png"), original_bytes);
}

// Kills the process half-way through the in-place write, as a SIGKILL at
// the worst moment would: new bytes followed by the old tail.
struct KillMidWrite {
    static inline bool armed = false;
    static int arm(WriteStep step) {
        if (step == WriteStep::in_place_write) armed = true;
        return 0;
    }
    static ssize_t pwrite_hook(int fd, const void* data, size_t size, off_t offset) {
        if (!armed) return ::pwrite(fd, data, size, offset);
        const ssize_t written = ::pwrite(fd, data, size / 2, offset);
        fsync(fd);
        raise(SIGKILL);
        return written;
    }
};

int replace_and_die(const fs::path& file) {
    detail::write_fault = KillMidWrite::arm;
    detail::safe_write_pwrite = KillMidWrite::pwrite_hook;
    InputStamp unchecked;
    unchecked.checked = false;
    replace_file_contents(file, smaller_bytes.data(), smaller_bytes.size(), unchecked);
    return 0;  // not reached
}

// The in-place road of both kinds: a hard-linked file (backup beside it)
// and a read-only folder written by an ordinary user (backup in the
// application-data folder). After the kill the next run puts the original
// bytes back and leaves nothing behind.
TEST_F(Recovery, KilledInPlaceRewriteIsUndoneByTheNextRun) {
    for (bool read_only_folder : {false, true}) {
        SCOPED_TRACE(read_only_folder ? "read-only folder" : "hard links");
        if (read_only_folder && geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user";
        const fs::path folder = dir / (read_only_folder ? "locked" : "linked");
        fs::create_directory(folder);
        write_file(folder / "a.png", original_bytes);
        std::vector<std::string> names = {"a.png"};
        if (read_only_folder) {
            ASSERT_EQ(chown((folder / "a.png").c_str(), test::nobody_id, test::nobody_id), 0);
            ASSERT_EQ(chown(app_data.c_str(), test::nobody_id, test::nobody_id), 0);
            chmod(folder.c_str(), 0555);
        } else {
            fs::create_hard_link(folder / "a.png", folder / "b.png");
            names.push_back("b.png");
        }
        EXPECT_EQ(test::run_in_child([&] { return replace_and_die(folder / "a.png"); }, read_only_folder),
                  128 + SIGKILL);
        const Bytes damaged = read_file(folder / "a.png");
        EXPECT_NE(damaged, original_bytes);
        EXPECT_EQ(damaged.size(), original_bytes.size()) << "killed before the truncate";
        const size_t backups =
            names_in(folder).size() - names.size() + names_in(app_data / "tolvar-backups").size();
        EXPECT_EQ(backups, 1u);

        EXPECT_TRUE(recover_interrupted_write(folder / "a.png"));
        EXPECT_EQ(read_file(folder / "a.png"), original_bytes);
        EXPECT_EQ(names_in(folder), names);
        EXPECT_EQ(names_in(app_data / "tolvar-backups"), std::vector<std::string>{});
        chmod(folder.c_str(), 0755);
    }
}

TEST_F(Recovery, DamagedBackupLeavesTheFileAlone) {
    write_file(dir / "a.png", original_bytes);
    fs::create_hard_link(dir / "a.png", dir / "b.png");
    ASSERT_EQ(test::run_in_child([&] { return replace_and_die(dir / "a.png"); }, false), 128 + SIGKILL);
    const Bytes damaged = read_file(dir / "a.png");
    fs::path backup;
    for (const auto& name : names_in(dir))
        if (name != "a.png" && name != "b.png") backup = dir / name;
    ASSERT_FALSE(backup.empty());
    // One flipped byte in the saved original.
    Bytes saved = read_file(backup);
    saved[saved.size() - 10] ^= 0xFF;
    write_file(backup, saved);
    EXPECT_FALSE(recover_interrupted_write(dir / "a.png"));
    EXPECT_EQ(read_file(dir / "a.png"), damaged);
    EXPECT_TRUE(fs::exists(backup));
}

TEST_F(Recovery, FailedRestoreKeepsTheBackup) {
    write_file(dir / "a.png", original_bytes);
    fs::create_hard_link(dir / "a.png", dir / "b.png");
    ASSERT_EQ(test::run_in_child([&] { return replace_and_die(dir / "a.png"); }, false), 128 + SIGKILL);
    {
        test::StepFault inject(WriteStep::restore_write, EIO);
        EXPECT_FALSE(recover_interrupted_write(dir / "a.png"));
    }
    EXPECT_EQ(names_in(dir).size(), 3u);
    EXPECT_TRUE(recover_interrupted_write(dir / "a.png"));
    EXPECT_EQ(read_file(dir / "b.png"), original_bytes);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.png", "b.png"}));
}

}  // namespace
}  // namespace tolvar
