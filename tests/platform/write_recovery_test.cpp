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
#include "core/platform/write_backup.h"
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

class WriteRecovery : public ::testing::Test {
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

TEST_F(WriteRecovery, RemovesOnlyUnheldTemporaryFilesOfTheFilesOwnPattern) {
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
    EXPECT_EQ(recover_interrupted_write(dir / "a.png"), Recovery::clean);
    close(held);
    std::vector<std::string> expected = kept;
    expected.push_back("a.png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(read_file(dir / "a.png"), original_bytes);
}

TEST_F(WriteRecovery, NothingToRecoverIsFine) {
    write_file(dir / "a.png", original_bytes);
    EXPECT_EQ(recover_interrupted_write(dir / "a.png"), Recovery::clean);
    EXPECT_EQ(recover_interrupted_write(dir / "missing.png"), Recovery::clean);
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
TEST_F(WriteRecovery, KilledInPlaceRewriteIsUndoneByTheNextRun) {
    for (bool read_only_folder : {false, true}) {
        SCOPED_TRACE(read_only_folder ? "read-only folder" : "hard links");
        if (read_only_folder && geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user";
        const fs::path folder = dir / (read_only_folder ? "locked" : "linked");
        fs::create_directory(folder);
        write_file(folder / "a.png", original_bytes);
        std::vector<std::string> names = {"a.png"};
        if (read_only_folder) {
            ASSERT_EQ(chown((folder / "a.png").c_str(), test::nobody_id, test::nobody_id), 0);
            for (const fs::path& folder_of_user : {app_data, app_data / "tolvar-backups"})
                if (fs::exists(folder_of_user)) {
                    ASSERT_EQ(chown(folder_of_user.c_str(), test::nobody_id, test::nobody_id), 0);
                }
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
        size_t backups = 0;
        for (const fs::path& place : {folder, app_data / "tolvar-backups"})
            for (const std::string& name : names_in(place))
                backups += name.find(".tolvar-backup-") != std::string::npos;
        EXPECT_EQ(backups, 1u);

        EXPECT_EQ(recover_interrupted_write(folder / "a.png"), Recovery::restored);
        EXPECT_EQ(read_file(folder / "a.png"), original_bytes);
        EXPECT_EQ(names_in(folder), names);
        EXPECT_EQ(names_in(app_data / "tolvar-backups"), std::vector<std::string>{});
        chmod(folder.c_str(), 0755);
    }
}

TEST_F(WriteRecovery, DamagedBackupLeavesTheFileAlone) {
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
    EXPECT_EQ(recover_interrupted_write(dir / "a.png"), Recovery::blocked);
    EXPECT_EQ(read_file(dir / "a.png"), damaged);
    EXPECT_TRUE(fs::exists(backup));
}

TEST_F(WriteRecovery, FailedRestoreKeepsTheBackup) {
    write_file(dir / "a.png", original_bytes);
    fs::create_hard_link(dir / "a.png", dir / "b.png");
    ASSERT_EQ(test::run_in_child([&] { return replace_and_die(dir / "a.png"); }, false), 128 + SIGKILL);
    {
        test::StepFault inject(WriteStep::restore_write, EIO);
        EXPECT_EQ(recover_interrupted_write(dir / "a.png"), Recovery::blocked);
    }
    EXPECT_EQ(names_in(dir).size(), 3u);
    EXPECT_EQ(recover_interrupted_write(dir / "a.png"), Recovery::restored);
    EXPECT_EQ(read_file(dir / "b.png"), original_bytes);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.png", "b.png"}));
}

// Leaves a backup as a run killed after saving it would: whole, under its
// final name, no longer locked. `result` is what that run was writing.
void leave_backup(const fs::path& target, const struct stat& st, const Bytes& original, const Bytes& result,
                  bool beside) {
    WriteBackup backup;
    ASSERT_EQ(backup.save(target, st, original, ByteSpan{result.data(), result.size()}, beside),
              WriteBackup::Saved::saved);
}

struct stat status_of(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

Bytes joined(const Bytes& head, const Bytes& tail, size_t at) {
    Bytes out(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), tail.begin() + static_cast<std::ptrdiff_t>(at), tail.end());
    return out;
}

bool any_name_has(const fs::path& folder, const std::string& part) {
    for (const std::string& name : names_in(folder))
        if (name.find(part) != std::string::npos) return true;
    return false;
}

// What the file holds when the next run finds the backup of a killed
// in-place rewrite. Only what that rewrite can have left is put back;
// anything else is someone's newer content and stays, with the backup kept
// aside under a name that says so.
struct FoundState {
    const char* name;
    Bytes file;
    Recovery outcome;
};

TEST_F(WriteRecovery, PutsBackOnlyWhatTheKilledRewriteCanHaveLeft) {
    Bytes someone_elses = original_bytes;
    someone_elses[3000] = 0x01;
    Bytes stray_byte = joined(smaller_bytes, original_bytes, 1000);
    stray_byte[1500] = 0x02;
    const FoundState states[] = {
        {"untouched", original_bytes, Recovery::clean},
        {"half written", joined(smaller_bytes, original_bytes, 1000), Recovery::restored},
        {"written, not yet cut", joined(smaller_bytes, original_bytes, smaller_bytes.size()),
         Recovery::restored},
        {"written and cut", smaller_bytes, Recovery::restored},
        {"rewritten by someone, same size", someone_elses, Recovery::set_aside},
        {"another picture", Bytes(4000, 0x33), Recovery::set_aside},
        {"a byte from neither", stray_byte, Recovery::set_aside},
        {"empty", Bytes{}, Recovery::set_aside},
    };
    int n = 0;
    for (const FoundState& state : states) {
        SCOPED_TRACE(state.name);
        const fs::path folder = dir / std::to_string(n++);
        fs::create_directory(folder);
        write_file(folder / "a.png", original_bytes);
        fs::create_hard_link(folder / "a.png", folder / "b.png");
        leave_backup(folder / "a.png", status_of(folder / "a.png"), original_bytes, smaller_bytes, true);
        write_file(folder / "a.png", state.file);  // in place: both names see it

        EXPECT_EQ(recover_interrupted_write(folder / "a.png"), state.outcome);
        const bool put_back = state.outcome != Recovery::set_aside;
        EXPECT_EQ(read_file(folder / "b.png"), put_back ? original_bytes : state.file);
        std::vector<std::string> expected = {"a.png", "b.png"};
        if (put_back) {
            EXPECT_EQ(names_in(folder), expected);
        }
        EXPECT_EQ(any_name_has(folder, set_aside_marker), !put_back);
        EXPECT_EQ(names_in(app_data / "tolvar-backups"), std::vector<std::string>{}) << "pointer left";
        // Set aside once: the next run finds nothing to do.
        EXPECT_EQ(recover_interrupted_write(folder / "a.png"), Recovery::clean);
        EXPECT_EQ(read_file(folder / "a.png"), put_back ? original_bytes : state.file);
    }
}

// A run killed in the in-place rewrite of a file whose backup went to the
// application-data folder (named by device and inode); the file was then
// deleted and an unrelated file took over its inode number.
TEST_F(WriteRecovery, UnrelatedFileThatTookTheInodeIsNotOverwritten) {
    write_file(dir / "new.png", smaller_bytes);
    const struct stat st = status_of(dir / "new.png");
    leave_backup(dir / "old.png", st, original_bytes, Bytes(1000, 0x44), false);
    ASSERT_EQ(names_in(app_data / "tolvar-backups").size(), 1u);

    EXPECT_EQ(recover_interrupted_write(dir / "new.png"), Recovery::set_aside);
    EXPECT_EQ(read_file(dir / "new.png"), smaller_bytes);
    EXPECT_TRUE(any_name_has(app_data / "tolvar-backups", set_aside_marker));
    EXPECT_EQ(recover_interrupted_write(dir / "new.png"), Recovery::clean);
    EXPECT_EQ(read_file(dir / "new.png"), smaller_bytes);
}

// A run killed in the in-place rewrite of a hard-linked file; the next run
// reaches the file through another of its names.
TEST_F(WriteRecovery, AnyNameOfAKilledFileFindsItsBackup) {
    for (bool other_folder : {true, false}) {
        SCOPED_TRACE(other_folder ? "a link in another folder" : "renamed in its folder");
        const fs::path folder = dir / (other_folder ? "one" : "two");
        const fs::path elsewhere = dir / (other_folder ? "one-other" : "two");
        fs::create_directories(folder);
        fs::create_directories(elsewhere);
        write_file(folder / "a.png", original_bytes);
        fs::create_hard_link(folder / "a.png", elsewhere / "b.png");
        ASSERT_EQ(test::run_in_child([&] { return replace_and_die(folder / "a.png"); }, false),
                  128 + SIGKILL);
        ASSERT_NE(read_file(elsewhere / "b.png"), original_bytes);
        if (!other_folder) fs::rename(folder / "a.png", folder / "c.png");

        EXPECT_EQ(recover_interrupted_write(elsewhere / "b.png"), Recovery::restored);
        EXPECT_EQ(read_file(elsewhere / "b.png"), original_bytes);
        EXPECT_EQ(names_in(folder).size() + names_in(elsewhere).size(), other_folder ? 2u : 2u * 2u)
            << "backup left";
        EXPECT_EQ(names_in(app_data / "tolvar-backups"), std::vector<std::string>{}) << "pointer left";
    }
}

void set_age(const fs::path& path, int64_t seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// What killed runs left for files that were deleted or moved away since:
// no file can claim it, so it goes once it is older than its delay, unless
// a live engine holds it; backups set aside stay for the user.
TEST_F(WriteRecovery, OrphansExpireAfterTheirDelayUnlessHeld) {
    write_file(dir / "a.png", original_bytes);
    const std::string old_temp = temp_name_prefix("gone.png") + "Ab3xY9";
    const std::string new_temp = temp_name_prefix("gone.png") + "Cd4xY9";
    const std::string held_temp = temp_name_prefix("gone.png") + "Ef5xY9";
    const std::string aside = ".x.png.tolvar-backup-0000000000000001.unrestored-1";
    for (const auto& name : {old_temp, new_temp, held_temp, aside}) write_file(dir / name, std::string("x"));
    // Two deleted files whose backups remain, one past the delay.
    for (const char* name : {"gone.png", "recent.png"}) {
        write_file(dir / name, original_bytes);
        fs::create_hard_link(dir / name, dir / (std::string(name) + ".link"));
        leave_backup(dir / name, status_of(dir / name), original_bytes, smaller_bytes, true);
    }
    std::string old_backup, recent_backup;
    for (const std::string& name : names_in(dir)) {
        if (name.rfind(".gone.png.tolvar-backup-", 0) == 0) old_backup = name;
        if (name.rfind(".recent.png.tolvar-backup-", 0) == 0) recent_backup = name;
    }
    ASSERT_FALSE(old_backup.empty() || recent_backup.empty());
    for (const char* name : {"gone.png", "gone.png.link", "recent.png", "recent.png.link"})
        fs::remove(dir / name);
    const int64_t day = 24 * 3600;
    for (const auto& name : {old_temp, held_temp, aside, old_backup}) set_age(dir / name, 8 * day);
    set_age(dir / new_temp, 60);
    set_age(dir / recent_backup, 6 * day);
    const int held = open((dir / held_temp).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const fs::path pointers = app_data / "tolvar-backups";
    ASSERT_EQ(names_in(pointers).size(), 2u) << "a pointer for each hard-linked file";

    EXPECT_EQ(recover_interrupted_write(dir / "a.png"), Recovery::clean);
    close(held);
    std::vector<std::string> expected = {"a.png", new_temp, held_temp, aside, recent_backup};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_EQ(names_in(pointers).size(), 1u) << "the pointer to the expired backup goes with it";
}

}  // namespace
}  // namespace tolvar
