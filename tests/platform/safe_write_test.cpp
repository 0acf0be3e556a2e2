/*
 * Runs replace_file_contents on real files and compares their bytes, owner, mode, attributes and
 * inode before and after. The inode tells which road was taken: a temporary file renamed over the
 * target brings a new one, while a rewrite in place, protected by a backup, keeps the old one. An
 * input stamp taken beforehand lets the call notice that someone else changed the file. Failures
 * and late changes are injected through the hooks in detail, which are shared by the whole
 * process, so a test that sets one has to put it back before the next write.
 */
#include "core/platform/safe_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/platform/temp_file.h"
#include "support/test_support.h"
#include "write_test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using detail::WriteStep;
using test::Bytes;
using test::EnvVar;
using test::FileLook;
using test::look_at;
using test::names_in;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// The cast wraps at 256, so the bytes start 5, 18, 31 and byte 20 is 265 - 256 = 9. A misplaced or
// missing piece therefore shows up in a comparison, which it would not in a file of equal bytes.
const Bytes original_bytes = [] {
    Bytes b(3000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
    return b;
}();
// Shorter than the original on purpose: a rewrite in place that did not also cut the file would
// leave 3000 - 1800 = 1200 old bytes at its end, and the comparison would fail.
const Bytes smaller_bytes = [] {
    Bytes b(1800);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
}();

// For targets that are no regular file, where a refusal has to come from what the target is and
// not from a stamp that fails to match.
InputStamp unchecked() {
    InputStamp stamp;
    stamp.checked = false;
    return stamp;
}

// If no stamp can be taken, this gives a default one, so callers need not handle an empty
// optional.
InputStamp stamp_of(const fs::path& path) {
    return current_stamp(path).value_or(InputStamp{});
}

// Takes the stamp right before the call, so the change check passes unless something touches the
// file during the replace. Tests about changed input call replace_file_contents themselves with an
// older stamp.
ReplaceOutcome replace(const fs::path& path, const Bytes& bytes) {
    return replace_file_contents(path, bytes.data(), bytes.size(), stamp_of(path));
}

// A folder of files to replace, and an application-data folder of its own,
// so that no backup goes where the user's would.
class WritePath : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests that drop to an ordinary user need to reach the folders.
        chmod(scratch.path().c_str(), 0755);
        fs::create_directory(dir);
        fs::create_directory(app_data);
    }
    // The folder holds exactly `names`, and no backup is left anywhere.
    void expect_only(std::vector<std::string> names) const {
        // The comparison goes by position, so sorting here lets callers list the names in any
        // order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in(dir), names) << "temporary file or backup left beside the file";
        EXPECT_EQ(names_in(app_data / "tolvar-backups"), std::vector<std::string>{}) << "backup left";
    }
    // Must stay the first member: the two paths are built from it and the environment variable
    // from app_data, in the order of declaration. Destruction runs the other way, so the
    // variable's guard ends before the folder does.
    ScratchDir scratch;
    const fs::path dir = scratch / "files";
    const fs::path app_data = scratch / "app-data";
    EnvVar app_data_env{"LOCALAPPDATA", app_data.c_str()};
};

// Gives false where the file system or the user's rights do not allow the attribute, which callers
// use to skip a test or to drop one expectation.
bool set_xattr(const fs::path& path, const char* name, const std::string& value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// The inode is left out because it differs by road: callers check it themselves, as changed after
// a rename and as equal after a rewrite in place.
void expect_same_look(const FileLook& now, const FileLook& before) {
    EXPECT_EQ(now.bytes, before.bytes);
    EXPECT_EQ(now.mode, before.mode);
    EXPECT_EQ(now.uid, before.uid);
    EXPECT_EQ(now.gid, before.gid);
    EXPECT_EQ(now.xattrs, before.xattrs);
}

TEST_F(WritePath, ReplacesByRenameKeepingModeAndLeavingNothingBehind) {
    const fs::path file = dir / "a.png";
    write_file(file, original_bytes);
    // A mode other than the 0600 that a temporary file starts with, so the check below passes only
    // if the mode was carried over to the new file.
    chmod(file.c_str(), 0640);
    const FileLook before = look_at(file);
    ASSERT_EQ(replace(file, smaller_bytes), ReplaceOutcome::replaced);
    const FileLook after = look_at(file);
    EXPECT_EQ(after.bytes, smaller_bytes);
    EXPECT_EQ(after.mode, 0640u);
    EXPECT_NE(after.inode, before.inode) << "expected the rename road";
    expect_only({"a.png"});
}

// A rename onto the link's own path would put a regular file where the link was and leave the
// target with its old bytes. The link has to be followed first, and the folder of the target must
// end up without leftovers too.
TEST_F(WritePath, SymbolicLinkStaysALinkAndItsTargetChanges) {
    fs::create_directory(dir / "real");
    const fs::path target = dir / "real" / "a.jpg";
    write_file(target, original_bytes);
    fs::create_symlink(target, dir / "link.jpg");
    ASSERT_EQ(replace(dir / "link.jpg", smaller_bytes), ReplaceOutcome::replaced);
    EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
    EXPECT_EQ(read_file(target), smaller_bytes);
    EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"a.jpg"});
}

// A rename would give one.png a new inode and leave two.png on the old one with the old bytes, and
// the link count would drop to 1. Writing into the shared inode changes both names at once.
TEST_F(WritePath, HardLinkedFileIsRewrittenInPlaceForEveryName) {
    write_file(dir / "one.png", original_bytes);
    fs::create_hard_link(dir / "one.png", dir / "two.png");
    ASSERT_EQ(replace(dir / "one.png", smaller_bytes), ReplaceOutcome::replaced);
    EXPECT_EQ(read_file(dir / "two.png"), smaller_bytes);
    EXPECT_EQ(fs::hard_link_count(dir / "one.png"), 2u);
    expect_only({"one.png", "two.png"});
}

TEST_F(WritePath, RefusesWhatIsNotARegularFile) {
    EXPECT_EQ(
        replace_file_contents(dir / "missing.png", smaller_bytes.data(), smaller_bytes.size(), unchecked()),
        ReplaceOutcome::failed);
    EXPECT_EQ(replace_file_contents(dir, smaller_bytes.data(), smaller_bytes.size(), unchecked()),
              ReplaceOutcome::failed);
    // Nothing has the other end of this pipe open, so a plain blocking open would wait forever.
    // The refusal has to come without such a wait.
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    EXPECT_EQ(
        replace_file_contents(dir / "pipe.png", smaller_bytes.data(), smaller_bytes.size(), unchecked()),
        ReplaceOutcome::failed);
}

// A file that changed since the pipeline read it wins: early (the stamp no
// longer matches) or late (changed while the new bytes were written).
struct LateChange {
    // Static members, so that change_file needs no object and can be assigned to the hook as it
    // stands.
    static inline fs::path file;
    static inline WriteStep when = WriteStep::step_count;
    static int change_file(WriteStep step) {
        if (step == when) test::write_file(file, std::string("newer content"));
        // Zero means that no fault is injected: the write carries on, and it has to discover the
        // change by itself.
        return 0;
    }
};

TEST_F(WritePath, FileChangedMeanwhileIsLeftWithItsNewerContent) {
    const fs::path file = dir / "a.png";
    write_file(file, original_bytes);
    InputStamp stale = stamp_of(file);
    // One byte off is enough to make the stamp stale while the file itself stays untouched, which
    // tests the early check alone.
    stale.size += 1;
    EXPECT_EQ(replace_file_contents(file, smaller_bytes.data(), smaller_bytes.size(), stale),
              ReplaceOutcome::input_changed);
    EXPECT_EQ(read_file(file), original_bytes);
    for (int links : {1, 2}) {
        SCOPED_TRACE(links);
        write_file(file, original_bytes);
        if (links == 2) fs::create_hard_link(file, dir / "b.png");
        LateChange::file = file;
        // The number of links picks the road, and the step must lie on it or the hook would never
        // act. Both steps come after the first stamp check but before the file is touched: one
        // link changes it before the rename, two links before the rewrite in place.
        LateChange::when = links == 1 ? WriteStep::temp_fsync : WriteStep::backup_fsync;
        const InputStamp read_stamp = stamp_of(file);
        usleep(10000);  // a later modification time, also on coarse clocks
        detail::write_fault = LateChange::change_file;
        EXPECT_EQ(replace_file_contents(file, smaller_bytes.data(), smaller_bytes.size(), read_stamp),
                  ReplaceOutcome::input_changed);
        // Put back at once, because the next pass writes again and would otherwise start with the
        // hook of this one.
        detail::write_fault = [](WriteStep) { return 0; };
        EXPECT_EQ(read_file(file), Bytes({'n', 'e', 'w', 'e', 'r', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
        expect_only(links == 1 ? std::vector<std::string>{"a.png"}
                               : std::vector<std::string>{"a.png", "b.png"});
    }
}

// Someone else's rewrite that keeps the size and the modification time
// (cp -p over the file, touch -r, rsync -a --inplace, or a copy renamed
// over it) between the read and the replace: the newer content wins.
struct SameLookChange {
    const char* name;
    bool by_rename;  // a new file with the old size and time renamed over the name
    int links;
};

TEST_F(WritePath, ChangeKeepingSizeAndTimeIsSeen) {
    const SameLookChange cases[] = {
        {"in place, one link", false, 1},
        {"in place, two links", false, 2},
        {"renamed over", true, 1},
    };
    Bytes newer = original_bytes;
    // Changes a single byte and keeps the size: byte 100 goes from 25 to 76. Only a comparison of
    // the contents can tell the two versions apart.
    newer[100] ^= 0x55;
    for (const SameLookChange& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "a.png";
        write_file(file, original_bytes);
        if (c.links == 2) fs::create_hard_link(file, dir / "b.png");
        const InputStamp read_stamp = stamp_of(file);
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        usleep(10000);  // a later change time, also on coarse clocks
        const fs::path written = c.by_rename ? dir / "copy.tmp" : file;
        write_file(written, newer);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        // Gives the newer content the old times. This call itself moves the change time forward,
        // and that time cannot be set back this way, so a trace of the rewrite remains even for
        // the same inode.
        ASSERT_EQ(utimensat(AT_FDCWD, written.c_str(), times, 0), 0);
        if (c.by_rename) fs::rename(written, file);
        // These two checks prove the disguise: size and modification time agree with the stamp, so
        // the input_changed expected below has to come from something else in it.
        ASSERT_EQ(stamp_of(file).size, read_stamp.size);
        ASSERT_EQ(stamp_of(file).mtime_ns, read_stamp.mtime_ns);
        EXPECT_EQ(replace_file_contents(file, smaller_bytes.data(), smaller_bytes.size(), read_stamp),
                  ReplaceOutcome::input_changed);
        EXPECT_EQ(read_file(file), newer);
        if (c.links == 2) {
            EXPECT_EQ(read_file(dir / "b.png"), newer);
        }
        // Removing a name that does not exist is no error, so this also serves the rows with one
        // link.
        fs::remove(dir / "b.png");
        expect_only({"a.png"});
    }
}

// Each step of the write path made to fail: a failure leaves the file as
// it was and nothing behind; a refusal (a new file could not stand in for
// the old one) takes the in-place road and keeps everything.
struct FaultCase {
    // The name becomes part of the test's name, where only letters, digits and underscores are
    // allowed, and it must be unique in the table.
    const char* name;
    WriteStep step;
    int error;
    // Chooses the road: one link leads to the temporary file and the rename, two lead to the
    // backup and the rewrite in place. A step from the other road would not be reached, and its
    // fault would not fire.
    int links;
    ReplaceOutcome outcome;
};

// The error decides as much as the step does. Creating the temporary file with ENOSPC fails the
// replace, but with EACCES it leads to a rewrite in place that succeeds. EPERM counts as a refusal
// when creating the file or setting its owner, yet as a failure at the rename.
const FaultCase fault_cases[] = {
    {"temp_create_full_disk", WriteStep::temp_create, ENOSPC, 1, ReplaceOutcome::failed},
    {"temp_create_quota", WriteStep::temp_create, EDQUOT, 1, ReplaceOutcome::failed},
    {"temp_create_too_many_files", WriteStep::temp_create, EMFILE, 1, ReplaceOutcome::failed},
    {"temp_create_system_file_limit", WriteStep::temp_create, ENFILE, 1, ReplaceOutcome::failed},
    {"temp_create_name_too_long", WriteStep::temp_create, ENAMETOOLONG, 1, ReplaceOutcome::failed},
    {"temp_create_io", WriteStep::temp_create, EIO, 1, ReplaceOutcome::failed},
    {"temp_owner_io", WriteStep::temp_owner, EIO, 1, ReplaceOutcome::failed},
    {"temp_write_full_disk", WriteStep::temp_write, ENOSPC, 1, ReplaceOutcome::failed},
    {"temp_write_io", WriteStep::temp_write, EIO, 1, ReplaceOutcome::failed},
    {"temp_xattr_full_disk", WriteStep::temp_xattr, ENOSPC, 1, ReplaceOutcome::failed},
    {"temp_fsync_io", WriteStep::temp_fsync, EIO, 1, ReplaceOutcome::failed},
    {"rename_io", WriteStep::rename, EIO, 1, ReplaceOutcome::failed},
    {"rename_refused", WriteStep::rename, EPERM, 1, ReplaceOutcome::failed},
    {"backup_create_full_disk", WriteStep::backup_create, ENOSPC, 2, ReplaceOutcome::failed},
    {"backup_write_full_disk", WriteStep::backup_write, ENOSPC, 2, ReplaceOutcome::failed},
    {"backup_fsync_io", WriteStep::backup_fsync, EIO, 2, ReplaceOutcome::failed},
    {"backup_rename_io", WriteStep::backup_rename, EIO, 2, ReplaceOutcome::failed},
    {"in_place_write_io", WriteStep::in_place_write, EIO, 2, ReplaceOutcome::failed},
    {"in_place_fsync_io", WriteStep::in_place_fsync, EIO, 2, ReplaceOutcome::failed},
    {"temp_create_refused_access", WriteStep::temp_create, EACCES, 1, ReplaceOutcome::replaced},
    {"temp_create_refused_read_only", WriteStep::temp_create, EROFS, 1, ReplaceOutcome::replaced},
    {"temp_create_refused_immutable", WriteStep::temp_create, EPERM, 1, ReplaceOutcome::replaced},
    {"temp_owner_refused", WriteStep::temp_owner, EPERM, 1, ReplaceOutcome::replaced},
    {"temp_xattr_refused", WriteStep::temp_xattr, ENOTSUP, 1, ReplaceOutcome::replaced},
    {"backup_beside_refused", WriteStep::backup_create, EACCES, 2, ReplaceOutcome::replaced},
};

// Joins the folders of the fixture with one row of the table, so each row runs as a test of its
// own in new folders.
class WriteFaults : public WritePath, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WriteFaults, FailureLeavesTheFileAsItWasAndNothingBehind) {
    const FaultCase& fault = GetParam();
    const fs::path file = dir / "a.png";
    write_file(file, original_bytes);
    chmod(file.c_str(), 0640);
    // Gives the attribute step something to copy. Without an attribute its fault might never fire,
    // hence the skip below for that step.
    const bool has_xattr = set_xattr(file, "user.note", "kept");
    if (fault.step == WriteStep::temp_xattr && !has_xattr) GTEST_SKIP() << "no extended attributes here";
    // The owner step runs only for a file of another user.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(file.c_str(), test::nobody_id, test::nobody_id), 0);
    }
    if (fault.step == WriteStep::temp_owner && geteuid() != 0)
        GTEST_SKIP() << "needs root to own another's file";
    std::vector<std::string> names = {"a.png"};
    if (fault.links == 2) {
        fs::create_hard_link(file, dir / "b.png");
        names.push_back("b.png");
    }
    // Taken after the owner and the link are set up, since those belong to the state that must
    // survive.
    const FileLook before = look_at(file);
    {
        // The inner block limits the fault to this one replace, so the checks after it run without
        // it.
        test::StepFault inject(fault.step, fault.error);
        EXPECT_EQ(replace(file, smaller_bytes), fault.outcome);
    }
    // Starts from the old look and swaps in new bytes only for a row that succeeds, so mode, owner
    // and attributes have to be the same in both outcomes.
    FileLook expected = before;
    if (fault.outcome == ReplaceOutcome::replaced) expected.bytes = smaller_bytes;
    expect_same_look(look_at(file), expected);
    EXPECT_EQ(look_at(file).inode, before.inode) << "a refusal or failure must keep the file's inode";
    expect_only(names);
}

INSTANTIATE_TEST_SUITE_P(EachStep, WriteFaults, ::testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lets the backup's three writes (header, original, new bytes) through,
// gets half of the in-place write through, and fails every write after it:
// the restore too.
struct WritesThenFailure {
    // Static, so the count carries over from one use to the next and has to be set to zero before
    // the hook is installed.
    static inline int calls = 0;
    static ssize_t pwrite_hook(int fd, const void* data, size_t size, off_t offset) {
        ++calls;
        if (calls <= 3) return ::pwrite(fd, data, size, offset);
        // A short write, not an error: 900 of the 1800 bytes arrive and the return value says so.
        // The writer asks for the rest in call 5 and gets EIO, which leaves 900 new bytes followed
        // by old ones.
        if (calls == 4) return ::pwrite(fd, data, size / 2, offset);
        errno = EIO;
        return -1;
    }
};

TEST_F(WritePath, FailedRestoreKeepsTheBackupForTheNextRun) {
    write_file(dir / "a.png", original_bytes);
    // The second name forces the rewrite in place, the road that needs a backup.
    fs::create_hard_link(dir / "a.png", dir / "b.png");
    WritesThenFailure::calls = 0;
    detail::safe_write_pwrite = WritesThenFailure::pwrite_hook;
    EXPECT_EQ(replace(dir / "a.png", smaller_bytes), ReplaceOutcome::failed);
    detail::safe_write_pwrite = ::pwrite;
    EXPECT_NE(read_file(dir / "a.png"), original_bytes) << "the fault should have hit the file";
    // The three entries are the two names of the damaged file and the backup, by then the one full
    // copy of the original.
    EXPECT_EQ(names_in(dir).size(), 3u) << "the backup must stay";
}

TEST_F(WritePath, FailingInPlaceWritePutsTheOriginalBack) {
    write_file(dir / "one.png", original_bytes);
    fs::create_hard_link(dir / "one.png", dir / "two.png");
    // Half of the new bytes get written before the disk fails; the restore
    // then goes through.
    static int calls = 0;
    // The lambda captures nothing and can still reach this because it is static. It keeps its
    // value when the test is repeated in one process, so it is reset here.
    calls = 0;
    detail::safe_write_pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        ++calls;
        if (calls == 3) return ::pwrite(fd, data, size / 2, offset);
        if (calls == 4) {
            errno = EIO;
            return -1;
        }
        return ::pwrite(fd, data, size, offset);
    };
    EXPECT_EQ(replace(dir / "one.png", smaller_bytes), ReplaceOutcome::failed);
    detail::safe_write_pwrite = ::pwrite;
    EXPECT_EQ(read_file(dir / "two.png"), original_bytes);
    expect_only({"one.png", "two.png"});
}

// Temporary names fit a file name whatever the target's name, and keep
// their six unique characters.
TEST(TempNames, FitNameMaxAndCutOnlyAtCharacterBoundaries) {
    // The lengths lie on both sides of the point where cutting starts. The units below take 1, 2,
    // 3 and 4 bytes in UTF-8, and a stem may overshoot its length by up to 3 bytes: 241 in units
    // of 4 becomes 244.
    for (size_t stem_length : {1u, 200u, 240u, 241u, 248u, 255u}) {
        for (const std::string unit : {"x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
            std::string stem;
            while (stem.size() < stem_length) stem += unit;
            const std::string prefix = temp_name_prefix(stem);
            EXPECT_LE(prefix.size() + 6, 255u);
            // Takes away the one character in front and the eight behind, which leaves the part of
            // the stem that was kept.
            const std::string visible = prefix.substr(1, prefix.size() - 1 - 8);
            ASSERT_EQ(stem.compare(0, visible.size(), visible), 0);
            EXPECT_EQ(visible.size() % unit.size(), 0u) << "a character was split";
            // The additions are 1 + 8 + 6 = 15 bytes. A stem of 240 makes exactly 255 and must be
            // kept whole, while 241 would make 256 and has to be cut.
            if (stem.size() + 15 <= 255) {
                EXPECT_EQ(visible, stem);
            }
            EXPECT_TRUE(is_temp_name(prefix + "aZ09xY", prefix));
            // The ending must be exactly six characters long, and the next line shows that a
            // character such as "!" does not count, so other files with a similar start are not
            // mistaken for temporary ones.
            EXPECT_FALSE(is_temp_name(prefix + "aZ09x", prefix));
            EXPECT_FALSE(is_temp_name(prefix + "aZ09x!", prefix));
        }
    }
}

TEST_F(WritePath, LongNamesStillTakeTheRenameRoad) {
    const std::string e_acute = "\xc3\xa9";
    std::vector<std::string> names;
    std::string stem = "x";
    // One byte and 118 characters of two bytes make 237. The endings of 4, 11 and 18 bytes bring
    // the names to 241, 248 and 255, all too long to take the 15 extra bytes uncut. An overlong
    // temporary name would fail the replace, as the ENAMETOOLONG row expects.
    for (int i = 0; i < 118; ++i) stem += e_acute;
    names.push_back(stem + ".png");                // 241 bytes
    names.push_back(stem + "abcdefg.png");         // 248 bytes
    names.push_back(stem + "abcdefghijklmn.png");  // 255 bytes
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        write_file(dir / name, original_bytes);
        const ino_t before = look_at(dir / name).inode;
        ASSERT_EQ(replace(dir / name, smaller_bytes), ReplaceOutcome::replaced);
        EXPECT_EQ(read_file(dir / name), smaller_bytes);
        EXPECT_NE(look_at(dir / name).inode, before);
        expect_only({name});
        fs::remove(dir / name);
    }
}

// A real full disk: a small tmpfs filled so that the new file (or the
// backup of a hard-linked file) does not fit.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const fs::path& where) : where_(where) {
        fs::create_directory(where);
        // Mounting needs privileges, so a failure is recorded instead of thrown, and the test can
        // skip itself.
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallTmpfs() {
        // Detaching works even while something still has a file open there. The object lives in
        // the test body, so this happens before the fixture's scratch folder goes away.
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

void fill_until_full(const fs::path& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const Bytes block(4096, 0x55);
    // Short writes count as progress and the loop goes on. It ends when a write gives an error,
    // here because the disk is full.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

TEST_F(WritePath, FullTmpfsFailsAndKeepsTheFile) {
    const fs::path disk = scratch / "disk";
    SmallTmpfs tmpfs(disk);
    if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // 64 KiB fits easily into the 256 KiB disk. The new content is smaller than the original but
    // still needs 40 KiB of its own while the original exists, and the filler takes that room.
    const Bytes large_original(64 * 1024, 0x3C);
    const Bytes large_result(40 * 1024, 0x4D);
    for (int links : {1, 2}) {
        SCOPED_TRACE(links);
        write_file(disk / "a.png", large_original);
        std::vector<std::string> names = {"a.png", "filler"};
        if (links == 2) {
            fs::create_hard_link(disk / "a.png", disk / "b.png");
            names.push_back("b.png");
        }
        // Must come after a.png is written, which would otherwise find no room itself.
        fill_until_full(disk / "filler");
        EXPECT_EQ(replace(disk / "a.png", large_result), ReplaceOutcome::failed);
        EXPECT_EQ(read_file(disk / "a.png"), large_original);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in(disk), names);
        // Empties the disk again, so the second pass can write its original.
        for (const std::string& name : names) fs::remove(disk / name);
    }
}

// An ordinary user may write another user's file in a folder it may write,
// but may not give a new file away: the file keeps its owner (in place).
TEST_F(WritePath, NonRootRunKeepsAnotherUsersOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's file";
    const fs::path file = dir / "a.png";
    write_file(file, original_bytes);
    // Open to writing by others, while the file still belongs to root. The child can therefore
    // change its contents but cannot give a new file to root.
    chmod(file.c_str(), 0666);
    // The child must be able to create files in both folders. Otherwise the replace would go in
    // place because of the folder and not because of the owner.
    ASSERT_EQ(chown(dir.c_str(), test::nobody_id, test::nobody_id), 0);
    ASSERT_EQ(chown(app_data.c_str(), test::nobody_id, test::nobody_id), 0);
    const FileLook before = look_at(file);
    // The child's result comes back as a number, 0 for replaced, and is checked here in the
    // parent.
    const int code = test::run_in_child(
        [&] { return replace(file, smaller_bytes) == ReplaceOutcome::replaced ? 0 : 1; }, true);
    EXPECT_EQ(code, 0);
    FileLook expected = before;
    expected.bytes = smaller_bytes;
    expect_same_look(look_at(file), expected);
    EXPECT_EQ(look_at(file).uid, 0u);
    expect_only({"a.png"});
}

TEST_F(WritePath, ReadOnlyFolderFallsBackToRewritingInPlace) {
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    write_file(locked / "a.png", original_bytes);
    chmod(dir.c_str(), 0755);
    // No one may add, rename or remove entries in this folder, but the file in it can still be
    // written by its owner. Root would pass over these bits, so the replace runs in a child as an
    // ordinary user.
    chmod(locked.c_str(), 0555);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((locked / "a.png").c_str(), test::nobody_id, test::nobody_id), 0);
        ASSERT_EQ(chown(app_data.c_str(), test::nobody_id, test::nobody_id), 0);
    }
    const int code = test::run_in_child(
        [&] { return replace(locked / "a.png", smaller_bytes) == ReplaceOutcome::replaced ? 0 : 1; }, true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(locked / "a.png"), smaller_bytes);
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"a.png"});
    EXPECT_EQ(names_in(app_data / "tolvar-backups"), std::vector<std::string>{});
    // Makes the folder writable again, because its file could not be deleted by an ordinary user
    // when the scratch folder is cleared.
    chmod(locked.c_str(), 0755);
}

// An access ACL in the kernel's extended-attribute form: owner rw, user
// 65534 r, owning group r, mask r, others nothing.
std::string access_acl() {
    // Two fields of 2 bytes and one of 4 leave no padding, so the array can be copied out as raw
    // bytes. With the version in front, the value has 4 + 5 * 8 = 44 bytes.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t version = 2, no_id = 0xFFFFFFFF;
    // The entries go in rising order of their tags, which the kernel insists on. The entry for a
    // named user is the one that carries a real id, and its presence makes the mask entry
    // necessary.
    const Entry entries[] = {
        {0x01, 6, no_id}, {0x02, 4, test::nobody_id}, {0x04, 4, no_id}, {0x10, 4, no_id}, {0x20, 0, no_id}};
    std::string value(reinterpret_cast<const char*>(&version), 4);
    value.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return value;
}

TEST_F(WritePath, ExtendedAttributesAndAclSurviveTheRename) {
    const fs::path file = dir / "a.png";
    write_file(file, original_bytes);
    if (!set_xattr(file, "user.origin", "camera 7")) GTEST_SKIP() << "no extended attributes here";
    // An attribute with an empty value still exists, so a copy that skipped values of size zero
    // would lose it.
    ASSERT_TRUE(set_xattr(file, "user.empty", ""));
    if (geteuid() == 0) {
        // Names that start with "trusted." are open to privileged processes alone, so an ordinary
        // run leaves this one out.
        ASSERT_TRUE(set_xattr(file, "trusted.mark", "t"));
    }
    const bool has_acl = set_xattr(file, "system.posix_acl_access", access_acl());
    // Comes after the ACL because setting one also rewrites the mode bits: this one gives 0640,
    // with the mask in the place of the group's bits.
    const FileLook before = look_at(file);
    ASSERT_EQ(replace(file, smaller_bytes), ReplaceOutcome::replaced);
    FileLook expected = before;
    expected.bytes = smaller_bytes;
    const FileLook after = look_at(file);
    expect_same_look(after, expected);
    EXPECT_NE(after.inode, before.inode) << "expected the rename road";
    EXPECT_EQ(after.xattrs.count("system.posix_acl_access"), has_acl ? 1u : 0u);
    expect_only({"a.png"});
}

// An append-only folder takes new files but neither renames over its
// entries nor removals: the file is rewritten in place with its backup in
// the application-data folder, and the folder gets no new entry.
TEST_F(WritePath, AppendOnlyFolderIsRewrittenInPlace) {
    const fs::path file = dir / "a.png";
    write_file(file, original_bytes);
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (ioctl(dir_fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags on this file system";
    // Adds to the flags already set, and the old value is kept so that it can be put back
    // unchanged.
    const int append_only = flags | FS_APPEND_FL;
    if (ioctl(dir_fd, FS_IOC_SETFLAGS, &append_only) != 0) {
        close(dir_fd);
        GTEST_SKIP() << "cannot make a folder append-only here";
    }
    const ReplaceOutcome outcome = replace(file, smaller_bytes);
    // Listed while the folder is still append-only, when a temporary file made in it could not
    // have been removed again.
    const std::vector<std::string> names = names_in(dir);
    // Goes before the checks and before the scratch folder is cleared, since nothing can be
    // deleted from an append-only folder, not even by root.
    ioctl(dir_fd, FS_IOC_SETFLAGS, &flags);
    close(dir_fd);
    EXPECT_EQ(outcome, ReplaceOutcome::replaced);
    EXPECT_EQ(read_file(file), smaller_bytes);
    EXPECT_EQ(names, std::vector<std::string>{"a.png"});
    EXPECT_EQ(names_in(app_data / "tolvar-backups"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvar
