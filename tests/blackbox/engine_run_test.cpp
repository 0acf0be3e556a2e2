// Runs the built engine as a process over small trees of files and checks
// its exit code and what happened to every file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

Bytes corpus(const std::string& relative) {
    return test::read_file(test::corpus_file(relative));
}

// A valid still PNG and JPEG from the corpus, and a WebP header.
const Bytes& png_file() {
    static const Bytes b = corpus("pngsuite/basn2c08.png");
    return b;
}
const Bytes& jpeg_file() {
    static const Bytes b = corpus("orientation/Landscape_1.jpg");
    return b;
}
Bytes webp_file() {
    Bytes b = {'R', 'I', 'F', 'F', 60, 0, 0, 0, 'W', 'E', 'B', 'P'};
    b.resize(68, 0);
    return b;
}

struct FileState {
    Bytes bytes;
    timespec mtime{};
    bool operator==(const FileState& o) const {
        return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += "'" + a + "' ";
    return text;
}

// A world-readable scratch tree with its own copy of the engine, so that a
// run as an unprivileged user can reach both.
class EngineRun : public ::testing::Test {
protected:
    void SetUp() override {
        chmod(scratch_.path().c_str(), 0755);
        fs::create_directory(bin());
        fs::copy_file(TOLVAR_CORE_BINARY, bin() / "core");
        fs::create_directory(data());
        chmod(data().c_str(), 0777);
    }
    fs::path bin() const { return scratch_ / "bin"; }
    fs::path data() const { return scratch_ / "data"; }

    fs::path put(const std::string& relative, const Bytes& bytes, fs::perms perms = fs::perms(0666)) {
        const fs::path p = data() / relative;
        fs::create_directories(p.parent_path());
        for (fs::path d = p.parent_path(); d != data(); d = d.parent_path())
            fs::permissions(d, fs::perms(0777));
        test::write_file(p, bytes);
        fs::permissions(p, perms);
        // An old time stamp, so that any rewrite shows.
        timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return p;
    }

    std::map<std::string, FileState> snapshot() const {
        std::map<std::string, FileState> files;
        for (auto it =
                 fs::recursive_directory_iterator(data(), fs::directory_options::skip_permission_denied);
             it != fs::recursive_directory_iterator(); ++it) {
            struct stat st {};
            if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            files[it->path().string()] = {test::read_file(it->path()), st.st_mtim};
        }
        return files;
    }

    FileState state_of(const std::string& relative) const {
        return snapshot().at((data() / relative).string());
    }

    int run(std::vector<std::string> args, bool as_nobody = false) {
        args.insert(args.begin(), (bin() / "core").string());
        std::string output;
        int code = test::run_program(args, &output, data(), as_nobody);
        EXPECT_EQ(output, "") << "the engine prints nothing";
        return code;
    }

    // Runs and checks that no file changed at all.
    int run_untouched(const std::vector<std::string>& args, bool as_nobody = false) {
        const auto before = snapshot();
        int code = run(args, as_nobody);
        EXPECT_TRUE(before == snapshot()) << "a file changed";
        return code;
    }

    test::ScratchDir scratch_;
};

struct Case {
    std::vector<std::string> args;
    int code;
};

TEST_F(EngineRun, CommandLinesThatEndBeforeAnyFileIsLookedAt) {
    put("a.png", png_file());
    const std::vector<Case> cases = {
        {{}, 2},  // no arguments at all: no -run
        {{"-check"}, 57},
        {{"-check", "-zzz"}, 57},
        {{"-zzz", "-check"}, 2},
        {{"a.png"}, 2},
        {{"a.png", "-png-s1"}, 2},
        {{"-run", "a.png", "-"}, 2},
        {{"-run", "a.png", "-Run"}, 2},
        {{"-run", "a.png", "-q=0"}, 2},
        {{"-run", "a.png", "-q=101"}, 2},
        {{"-run", "a.png", "-q=x"}, 2},
        {{"-run", "a.png", "-resize=23"}, 2},
        {{"-run", "a.png", "-resize=4097"}, 2},
        {{"-run", "a.png", "-process=5"}, 2},
        {{"-run", "a.png", "-process=-1"}, 2},
        {{"-run", "a.png", "-q=0", "-resize=300"}, 2},
        {{"-run", "a.png", "-resize=300", "-q=0"}, 2},
        {{"-run", "a.png", "-l", "-q=80"}, 2},
        {{"-run", "-quiet", "a.png", "-q=80", "-l"}, 2},
        // Options that forbid each other, whatever the files.
        {{"-run", "-l", "-resize=500", "a.png", "b.jpg"}, 2},
        {{"-run", "-l", "-srgb", "a.png"}, 2},
        {{"-run", "-noalpha", "-resize=100", "a.png"}, 2},
        {{"-run", "-quiet", "-noalpha", "-resize=100", "a.png", "a.png"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        EXPECT_EQ(run_untouched(c.args), c.code);
    }
}

TEST_F(EngineRun, ExitCodeTable) {
    put("a.png", png_file());
    put("b.jpg", jpeg_file());
    put("c.webp", webp_file());
    put("text.png", Bytes(100, 'x'));
    const std::vector<Case> cases = {
        {{"-run"}, 1},  // no input at all
        {{"-run", "-quiet"}, 0},
        {{"-run", "a.png", "b.jpg", "c.webp"}, 0},
        {{"-run", "a.png", "missing.png"}, 1},  // a missing input among good ones
        {{"-run", "-q", "a.png", "missing.png"}, 1},
        {{"-run", "missing.png"}, 1},
        {{"-run", "text.png"}, 2},  // the only file of the run failed
        {{"-run", "-quiet", "text.png"}, 1},
        {{"-run", "text.png", "a.png"}, 1},
        {{"-run", "c.webp"}, 0},
        {{"-run", "-no-png", "-no-jpeg", "text.png"}, 2},  // classification comes before the type switches
        {{"-run", "-no-png", "a.png"}, 0},                 // a type switched off is left as it is
        {{"-run", "", "a.png"}, 1},                        // an empty argument is a missing input
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const FileState webp = state_of("c.webp"), text = state_of("text.png");
        EXPECT_EQ(run(c.args), c.code);
        EXPECT_TRUE(webp == state_of("c.webp"));
        EXPECT_TRUE(text == state_of("text.png"));
    }
}

TEST_F(EngineRun, FilesThatFailClassificationAreLeftAlone) {
    put("small.png", Bytes(png_file().begin(), png_file().begin() + 37));
    put("dir/deep/text.jpg", Bytes(100, 'x'));
    put("dir/readonly.png", png_file(), fs::perms(0444));
    ASSERT_EQ(mkfifo((data() / "dir" / "pipe.png").c_str(), 0666), 0);
    fs::create_symlink("nowhere.png", data() / "dir" / "dangling.png");
    fs::create_symlink("loop.png", data() / "dir" / "loop.png");
    fs::create_directory(data() / "dir" / "folder.png");
    EXPECT_EQ(run_untouched({"-run", "small.png"}), 2) << "the only file of the run";
    EXPECT_EQ(run_untouched({"-run", "-quiet", "dir"}), 1);
    // Root passes every access test; an ordinary user may not write the read-only file.
    EXPECT_EQ(run_untouched({"-run", "dir/readonly.png"}, true), 2);
    EXPECT_EQ(run_untouched({"-run", "/dev/null"}), 1);
    EXPECT_EQ(run_untouched({"-run", "dir/pipe.png"}), 1) << "a FIFO given directly is not a file";
}

TEST_F(EngineRun, OddNamesAndLinksAreProcessedLikeAnyOther) {
    put("with space.png", png_file());
    put("new\nline.png", png_file());
    put("latin1-\xE9.png", png_file());
    put("real/photo.jpg", jpeg_file());
    fs::create_symlink("real/photo.jpg", data() / "link.jpg");
    fs::create_directory_symlink("real", data() / "linkdir");
    EXPECT_EQ(run({"-run", "with space.png", "new\nline.png", "latin1-\xE9.png", "link.jpg"}), 0);
    EXPECT_TRUE(fs::is_symlink(data() / "link.jpg"));
    EXPECT_EQ(run({"-run", "linkdir"}), 0) << "a link to a folder given directly is walked";
    EXPECT_EQ(run({"-run", "-process=2", "."}), 0);
}

TEST_F(EngineRun, SameFolderTwiceAtEveryResourceLevel) {
    for (int i = 0; i < 6; ++i) put("f/" + std::to_string(i) + ".png", png_file());
    put("f/bad.png", Bytes(100, 'x'));
    for (const char* level : {"-process=0", "-process=1", "-process=2", "-process=3", "-process=4"}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(run({"-run", level, "f", "f"}), 1);
        EXPECT_EQ(run({"-run", level, "-quiet", "f/0.png", "f/1.png"}), 0);
    }
}

TEST_F(EngineRun, UnreadableFolderFailsTheRunAndTheRestIsStillProcessed) {
    put("top/a.png", png_file());
    put("top/locked/b.png", png_file());
    const FileState locked_before = state_of("top/locked/b.png");
    chmod((data() / "top" / "locked").c_str(), 0);
    EXPECT_EQ(run({"-run", "-quiet", "top/locked"}, true), 1);
    EXPECT_EQ(run({"-run", "top"}, true), 1);
    chmod((data() / "top" / "locked").c_str(), 0777);
    EXPECT_TRUE(locked_before == state_of("top/locked/b.png"));
}

TEST_F(EngineRun, NoTimeLeavesAFileThatDidNotShrinkAsItWas) {
    put("a.png", Bytes(100, 'x'));
    EXPECT_EQ(run_untouched({"-run", "-notime", "a.png"}), 2);
}

// A file named on the command line is what its first bytes say, whatever
// its name; a folder's walk takes the image names only, and a folder under
// an image name is walked, not failed.
TEST_F(EngineRun, NamedFilesAreJudgedByContentAndWalksByName) {
    for (const char* name : {"noext", "pic.dat", "walk/noext", "walk/pic.dat"}) put(name, jpeg_file());
    put("walk/inner.png/a.png", png_file());
    put("walk/notes.txt", Bytes(100, 'x'));
    EXPECT_EQ(run({"-run", "-l", "noext"}), 0);
    EXPECT_LT(state_of("noext").bytes.size(), jpeg_file().size()) << "a JPEG without an extension";
    EXPECT_EQ(run({"-run", "-l", "pic.dat"}), 0);
    EXPECT_LT(state_of("pic.dat").bytes.size(), jpeg_file().size());
    const FileState noext = state_of("walk/noext"), dat = state_of("walk/pic.dat");
    EXPECT_EQ(run({"-run", "-l", "walk"}), 0) << "a folder named inner.png is no failed file";
    EXPECT_TRUE(noext == state_of("walk/noext")) << "the walk takes image names only";
    EXPECT_TRUE(dat == state_of("walk/pic.dat"));
    EXPECT_EQ(run_untouched({"-run", "walk/notes.txt"}), 2) << "named, but no image";
}

// With -quiet the code is the OR of the files' results, which say failed
// (1) or out of memory (4): never a code with another meaning, such as the
// answer to -check that a chunk's CRC error once gave.
TEST_F(EngineRun, QuietCodesAreTheFilesResultsOnly) {
    Bytes bad_crc = png_file();
    const std::string idat = "IDAT";
    const auto at = std::search(bad_crc.begin(), bad_crc.end(), idat.begin(), idat.end()) - bad_crc.begin();
    const size_t length = (size_t{bad_crc[at - 4]} << 24) | (size_t{bad_crc[at - 3]} << 16) |
                          (size_t{bad_crc[at - 2]} << 8) | bad_crc[at - 1];
    bad_crc[static_cast<size_t>(at) + 4 + length + 3] ^= 0x5A;
    put("bad-crc.png", bad_crc);
    put("text.png", Bytes(100, 'x'));
    EXPECT_EQ(run_untouched({"-run", "-quiet", "bad-crc.png"}), 1);
    EXPECT_EQ(run_untouched({"-run", "-quiet", "bad-crc.png", "text.png"}), 1);
}

}  // namespace
}  // namespace tolvar
