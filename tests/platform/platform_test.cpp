/*
 * Checks the file helpers against real files in scratch folders: where application data goes under
 * different environment variables, how long a temporary file lives, and what the size, access and
 * time queries answer. Each test makes its own folder, so no test depends on files left by
 * another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/platform/app_data.h"
#include "core/platform/file_info.h"
#include "core/platform/temp_file.h"
#include "support/test_support.h"
#include "write_test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

using test::EnvVar;

TEST(AppData, PrefersLocalAppDataThenXdgThenHomeAndCreatesTheFolder) {
    test::ScratchDir dir;
    const fs::path local = dir / "lad", xdg = dir / "xdg", home = dir / "home";
    {
        EnvVar a("LOCALAPPDATA", local.c_str()), b("XDG_DATA_HOME", xdg.c_str());
        EXPECT_EQ(local_app_data_dir(), local);
        EXPECT_TRUE(fs::is_directory(local));
    }
    {
        // An empty variable is passed over as if it were not set. The XDG folder then gets a
        // tolvar folder of its own below it, while LOCALAPPDATA is used as it stands.
        EnvVar a("LOCALAPPDATA", ""), b("XDG_DATA_HOME", xdg.c_str());
        EXPECT_EQ(local_app_data_dir(), xdg / "tolvar");
        EXPECT_TRUE(fs::is_directory(xdg / "tolvar"));
    }
    {
        EnvVar a("LOCALAPPDATA", nullptr), b("XDG_DATA_HOME", nullptr), c("HOME", home.c_str());
        EXPECT_EQ(local_app_data_dir(), home / ".local" / "share" / "tolvar");
        EXPECT_TRUE(fs::is_directory(home / ".local" / "share" / "tolvar"));
    }
}

TEST(TempFile, UniqueNamesRemovedUnlessReleased) {
    test::ScratchDir dir;
    fs::path kept;
    {
        TempFile a, b;
        ASSERT_TRUE(a.create(dir.path(), "x-"));
        ASSERT_TRUE(b.create(dir.path(), "x-"));
        EXPECT_NE(a.path(), b.path());
        struct stat st {};
        ASSERT_EQ(fstat(a.fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        b.release();
        kept = dir.path() / fs::directory_iterator(dir.path())->path().filename();
    }
    // Leaving the block destroyed both objects: a deleted its file, but b had given its file up
    // through release, so one of the two entries remains.
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    TempFile c;
    EXPECT_FALSE(c.create(dir / "no-such-folder", "x-"));
}

TEST(FileInfo, SizesAccessAndTimes) {
    test::ScratchDir dir;
    test::write_file(dir / "f", test::Bytes(123, 1));
    EXPECT_EQ(regular_file_size(dir / "f"), 123u);
    // A folder and a missing path both give no size at all, which differs from a size of zero.
    EXPECT_FALSE(regular_file_size(dir.path()));
    EXPECT_FALSE(regular_file_size(dir / "missing"));
    EXPECT_TRUE(can_write_file(dir / "f"));
    EXPECT_FALSE(can_write_file(dir / "missing"));

    timespec old{};
    // Far enough back that the last check can tell a fresh access time from one copied out of old.
    old.tv_sec = 1000000000;
    old.tv_nsec = 0;
    ASSERT_TRUE(restore_modification_time(dir / "f", old));
    auto mtime = modification_time(dir / "f");
    ASSERT_TRUE(mtime);
    EXPECT_EQ(mtime->tv_sec, old.tv_sec);
    struct stat st {};
    stat((dir / "f").c_str(), &st);
    EXPECT_GT(st.st_atim.tv_sec, old.tv_sec) << "access time is set to now";
}

}  // namespace
}  // namespace tolvar
