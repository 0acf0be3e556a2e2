// Each file once per run, and the locks that keep other engine processes away.
#include "core/driver/file_claims.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/driver/dispatch.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

// Both lock objects live in this process, so a conflict must show between two InputLock instances
// and not just between processes. The first object is also reused after three failed attempts,
// which must leave it able to lock.
TEST(InputLock, LocksRegularFilesOnlyAndSeesOtherHolders) {
    test::ScratchDir dir;
    test::write_file(dir / "a.png", std::string(100, 'x'));
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.png");
    InputLock lock;
    EXPECT_EQ(lock.acquire(dir / "pipe.png"), InputLock::Outcome::not_regular)
        << "a FIFO does not hang the open";
    EXPECT_EQ(lock.acquire(dir / "folder.png"), InputLock::Outcome::not_regular);
    EXPECT_EQ(lock.acquire(dir / "missing.png"), InputLock::Outcome::cannot_open);
    ASSERT_EQ(lock.acquire(dir / "a.png"), InputLock::Outcome::locked);
    EXPECT_TRUE(lock.still_named_by(dir / "a.png"));
    InputLock second;
    EXPECT_EQ(second.acquire(dir / "a.png"), InputLock::Outcome::held_elsewhere);
    // Renamed over: the path names another file now.
    test::write_file(dir / "b.png", std::string(100, 'y'));
    // The rename puts another inode behind the name while `lock` still holds the old one. Work
    // based on the path alone would then touch a file that was never locked, which is what
    // still_named_by detects.
    fs::rename(dir / "b.png", dir / "a.png");
    EXPECT_FALSE(lock.still_named_by(dir / "a.png"));
    lock.release();
    EXPECT_EQ(second.acquire(dir / "a.png"), InputLock::Outcome::locked);
}

// An identity is a pair of device and inode. A claim is refused when either the identity or the
// resolved path was claimed before; the path catches a file that was replaced during the run and
// so has a new inode.
TEST(RunFileClaims, OneClaimPerIdentityOrResolvedPath) {
    RunFileClaims claims(8);
    EXPECT_TRUE(claims.claim({1, 10}, "/x/a.png"));
    EXPECT_FALSE(claims.claim({1, 10}, "/x/hard-link.png")) << "same inode";
    EXPECT_FALSE(claims.claim({1, 11}, "/x/a.png")) << "same resolved path, replaced meanwhile";
    // Inode 10 was already claimed on device 1, but inode numbers are unique only within one
    // device.
    EXPECT_TRUE(claims.claim({2, 10}, "")) << "another device";
    EXPECT_FALSE(claims.claim({2, 10}, ""));
    EXPECT_TRUE(claims.claim({1, 12}, ""));
}

// Follows the order used for a real file: lock it, claim it, replace it, then hand the lock over
// with keep_finished.
TEST(RunFileClaims, AFinishedFileStaysLockedAndItsResultClaimed) {
    test::ScratchDir dir;
    const fs::path file = dir / "a.png";
    test::write_file(file, std::string(100, 'x'));
    RunFileClaims claims(8);
    InputLock work;
    ASSERT_EQ(work.acquire(file), InputLock::Outcome::locked);
    ASSERT_TRUE(claims.claim(work.identity(), resolved_path_of(file)));
    // The work replaced the file by a rename: a new inode.
    test::write_file(dir / "new.png", std::string(50, 'y'));
    fs::rename(dir / "new.png", file);
    // `work` still holds the replaced inode, so the path is passed along to reach the new file.
    // Moving the lock gives its ownership to `claims`, which keeps it beyond this call.
    claims.keep_finished(file.string(), std::move(work));
    InputLock other;
    EXPECT_EQ(other.acquire(file), InputLock::Outcome::held_elsewhere) << "the result is kept locked";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The test never claimed this new identity itself, so a refusal shows that keep_finished
    // recorded it. Without that, a hard link to the result could be processed again.
    EXPECT_FALSE(claims.claim(identity_of(st), "")) << "the result is claimed by identity too";
}

// With a limit of 2, keeping the third file must release the first. The bound matters because a
// kept lock needs an open file, and a process can have only so many.
TEST(RunFileClaims, KeptLocksAreBounded) {
    test::ScratchDir dir;
    RunFileClaims claims(2);
    for (int i = 0; i < 3; ++i) {
        const fs::path file = dir / (std::to_string(i) + ".png");
        test::write_file(file, std::string(100, 'x'));
        InputLock work;
        ASSERT_EQ(work.acquire(file), InputLock::Outcome::locked);
        // `work` ends with each round of the loop, so the lock lasts only because it was moved
        // into `claims`.
        claims.keep_finished(file.string(), std::move(work));
    }
    InputLock probe;
    EXPECT_EQ(probe.acquire(dir / "0.png"), InputLock::Outcome::locked) << "the oldest was let go";
    EXPECT_EQ(probe.acquire(dir / "2.png"), InputLock::Outcome::held_elsewhere);
    EXPECT_GE(RunFileClaims::default_kept_lock_limit(), 1u);
}

// Two tables opened on one lock file behave like two processes sharing it. The names are locked as
// plain strings, and the files they mention are not created here. The folder `sub` is not created
// either, so opening must take care of it.
TEST(PathLockTable, ANameLockedThroughOneTableIsHeldForAnother) {
    test::ScratchDir dir;
    PathLockTable mine, theirs, unopened;
    ASSERT_TRUE(mine.open(dir / "sub" / "names.lock"));
    ASSERT_TRUE(theirs.open(dir / "sub" / "names.lock"));
    EXPECT_EQ(mine.lock("/photos/a.png"), PathLockTable::Outcome::locked);
    EXPECT_EQ(mine.lock("/photos/a.png"), PathLockTable::Outcome::locked)
        << "the same table holds it already";
    EXPECT_EQ(theirs.lock("/photos/a.png"), PathLockTable::Outcome::held_elsewhere);
    // Holding one name leaves others in the same lock file free.
    EXPECT_EQ(theirs.lock("/photos/b.png"), PathLockTable::Outcome::locked);
    EXPECT_EQ(theirs.lock(""), PathLockTable::Outcome::unavailable);
    EXPECT_EQ(unopened.lock("/photos/c.png"), PathLockTable::Outcome::unavailable);
}

// The old time returns only when all conditions hold: status 0, no change from outside, and a
// present size strictly below the original 100. Each case after the first breaks just one of them.
TEST(RestoreTime, OnlyAFileWeMadeSmallerGetsItsOldTimeBack) {
    struct Case {
        const char* name;
        uint8_t status;
        uint8_t input_changed;
        std::optional<uint64_t> size_now;
        bool restore;
    };
    const std::vector<Case> cases = {
        {"smaller result", 0, 0, 90, true},
        {"same size", 0, 0, 100, false},
        {"gone", 0, 0, std::nullopt, false},
        {"failed", 1, 0, 90, false},
        {"changed by someone else meanwhile: the newer file keeps its time", 0, 1, 90, false},
    };
    for (const Case& c : cases) {
        // A fresh job for each case keeps every other field at its default, so only the two set
        // here and the size decide.
        ImageJob job;
        job.status = c.status;
        job.input_changed = c.input_changed;
        EXPECT_EQ(should_restore_time(job, 100, c.size_now), c.restore) << c.name;
    }
}

}  // namespace
}  // namespace tolvar
