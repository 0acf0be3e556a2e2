// The engine's report stream (-report) and the console command (tolvar),
// run as processes over small trees: every record against the files on
// disk, every line through a strict JSON reader, and a reader that goes
// away early against the files' safety.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "codec/libpng_oracle.h"
#include "console/child_run.h"
#include "console/json_check.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Json;

// The exit code the README gives a run whose report reader went away.
constexpr int exit_report_closed = 3;
// Enough files that a run cut short after its first line leaves some untouched.
constexpr int crowd_size = 24;

const Bytes& compressible_png() {
    static const Bytes b = test::read_file(test::corpus_dir() / "pngsuite/basn2c08.png");
    return b;
}

// The PNG with one byte of its image data flipped: the chunk's CRC no
// longer matches.
Bytes damaged_png() {
    Bytes b = compressible_png();
    const std::string png(b.begin(), b.end());
    b[png.find("IDAT") + 8] ^= 0x55;
    return b;
}

// A JPEG cut off in the middle of its scan.
Bytes cut_jpeg() {
    Bytes b = test::read_file(test::corpus_dir() / "orientation/Landscape_1.jpg");
    b.resize(b.size() / 2);
    return b;
}

// What the engine makes of the PNG: a file it cannot make smaller again.
const Bytes& optimal_png() {
    static const Bytes b = [] {
        test::ScratchDir dir;
        test::write_file(dir / "a.png", compressible_png());
        EXPECT_EQ(test::run_program({TOLVAR_CORE_BINARY, "-run", "-l", (dir / "a.png").string()}), 0);
        return test::read_file(dir / "a.png");
    }();
    return b;
}

// The report's lines, each parsed strictly; a line that is not one JSON
// object fails the calling test.
std::vector<Json> records_of(const std::string& out) {
    std::vector<Json> records;
    for (const std::string& line : test::lines_of(out)) {
        std::optional<Json> record = test::parse_json(line);
        EXPECT_TRUE(record && record->kind == Json::Kind::object) << "not a JSON object: " << line;
        if (record) records.push_back(*record);
    }
    EXPECT_FALSE(out.empty() || out.back() != '\n') << "the last line is not whole";
    return records;
}

std::string path_bytes_of(const Json& record) {
    const std::string& path = record.at("path").text;
    if (!record.has("path_bytes")) return path;
    EXPECT_TRUE(record.at("path_bytes").boolean);
    return test::code_points_to_bytes(path).value_or("<not bytes>");
}

uint64_t size_of(const fs::path& p) {
    return fs::file_size(p);
}

// One file of a tree and what the report must say of it.
struct Expected {
    std::string name;
    Bytes bytes;
    std::string outcome;
    std::string reason;  // empty: null
};

std::vector<Expected> mixed_tree() {
    return {
        {"shrinks.png", compressible_png(), "shrunk", ""},
        {"optimal.png", optimal_png(), "unchanged", ""},
        {"damaged.png", damaged_png(), "failed", "damaged"},
        {"cut.jpg", cut_jpeg(), "failed", "damaged"},
        {"held.png", compressible_png(), "skipped", "held by another engine"},
        {"text.png", Bytes(100, 'x'), "failed", "not an image"},
        {"tiny.png", Bytes(12, 0x89), "failed", "too small"},
    };
}

class ReportRun : public ::testing::Test {
protected:
    void put_tree(const std::vector<Expected>& files) {
        for (const Expected& e : files) {
            test::write_file(dir_ / e.name, e.bytes);
            sizes_before_[e.name] = e.bytes.size();
        }
    }
    // Holds the file's lock as another engine would, while the object lives.
    void hold(const std::string& name) {
        held_fd_ = open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(held_fd_, LOCK_EX | LOCK_NB), 0);
    }
    void TearDown() override {
        if (held_fd_ >= 0) close(held_fd_);
    }
    test::ChildRun engine(std::vector<std::string> args, size_t close_after_lines = 0) {
        args.insert(args.begin(), TOLVAR_CORE_BINARY);
        return test::run_child(args, dir_.path(), close_after_lines);
    }
    test::ChildRun console(std::vector<std::string> args, size_t close_after_lines = 0) {
        args.insert(args.begin(), TOLVAR_CONSOLE_BINARY);
        return test::run_child(args, dir_.path(), close_after_lines);
    }

    // Every file is its original or a complete PNG with the original's
    // pixels; returns how many are still their original. Nothing of the
    // safe write path is left behind.
    int check_crowd_whole() {
        const test::ReferenceImage original = test::libpng_decode_rgba(compressible_png());
        int untouched = 0;
        for (int i = 0; i < crowd_size; ++i) {
            const Bytes now = test::read_file(crowd_file(i));
            if (now == compressible_png()) {
                ++untouched;
                continue;
            }
            const test::ReferenceImage result = test::libpng_decode_rgba(now);
            EXPECT_TRUE(result.ok && result.rgba == original.rgba) << "file " << i << " is damaged";
        }
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tolvar-"), std::string::npos) << entry.path();
        return untouched;
    }
    fs::path crowd_file(int i) const {
        std::string name = "f";
        name += std::to_string(i);
        name += ".png";
        return dir_ / name;
    }
    void put_crowd() {
        for (int i = 0; i < crowd_size; ++i) test::write_file(crowd_file(i), compressible_png());
    }

    test::ScratchDir dir_;
    std::map<std::string, uint64_t> sizes_before_;
    int held_fd_ = -1;
};

// Each record names a file of the tree, with the outcome and reason the
// table gives and the sizes the disk shows before and after; the stream
// starts with the file count and ends with the exit code.
TEST_F(ReportRun, RecordsAgreeWithTheFilesOnDisk) {
    const std::vector<Expected> tree = mixed_tree();
    put_tree(tree);
    hold("held.png");
    const test::ChildRun run = engine({"-run", "-report", "-l", "."});
    EXPECT_EQ(run.code, 1) << "failed files make the code 1";
    EXPECT_EQ(run.err, "");
    const std::vector<Json> records = records_of(run.out);
    ASSERT_EQ(records.size(), tree.size() + 2);
    EXPECT_EQ(records.front().at("event").text, "start");
    EXPECT_EQ(records.front().at("files").number, static_cast<double>(tree.size()));
    EXPECT_EQ(records.back().at("event").text, "end");
    EXPECT_EQ(records.back().at("exit").number, run.code);
    std::map<std::string, Json> by_name;
    for (size_t i = 1; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i].at("event").text, "file");
        by_name[fs::path(records[i].at("path").text).filename().string()] = records[i];
    }
    for (const Expected& e : tree) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(by_name.count(e.name));
        const Json& r = by_name[e.name];
        EXPECT_EQ(r.at("outcome").text, e.outcome);
        if (e.reason.empty())
            EXPECT_EQ(r.at("reason").kind, Json::Kind::null);
        else
            EXPECT_EQ(r.at("reason").text, e.reason);
        EXPECT_EQ(r.at("before").number, static_cast<double>(sizes_before_[e.name]));
        EXPECT_EQ(r.at("after").number, static_cast<double>(size_of(dir_ / e.name)));
        EXPECT_EQ(r.at("ms").kind, Json::Kind::number);
    }
    EXPECT_LT(size_of(dir_ / "shrinks.png"), compressible_png().size());
}

// Without -report the engine writes nothing at all, and its exit code is
// the one the same tree gets with it.
TEST_F(ReportRun, WithoutReportNothingIsWrittenAndTheCodeIsTheSame) {
    put_tree(mixed_tree());
    const test::ChildRun plain = engine({"-run", "-l", "."});
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "");
    put_tree(mixed_tree());
    const test::ChildRun reported = engine({"-run", "-report", "-l", "."});
    EXPECT_EQ(plain.code, reported.code);
}

// Names with quotes, backslashes, control characters, valid UTF-8 and
// bytes that are not UTF-8 all give valid JSON that brings the exact name
// back; a missing argument gives an input record.
TEST_F(ReportRun, EveryNameGivesValidJsonThatBringsItBack) {
    const std::vector<std::string> names = {"quote\"back\\slash.png", "new\nline\ttab.png", "caf\xc3\xa9.png",
                                            "raw\xff\xfe.png",        "half\xc3.png",       "\xe2\x82.png"};
    for (const std::string& name : names) test::write_file(dir_ / name, compressible_png());
    const test::ChildRun run = engine({"-run", "-report", "-l", ".", "missing.png"});
    EXPECT_EQ(run.code, 1) << "a missing input makes the code 1";
    std::map<std::string, std::string> outcome_by_name;
    bool missing_reported = false;
    for (const Json& r : records_of(run.out)) {
        if (r.at("event").text == "input") {
            missing_reported = r.at("path").text == "missing.png" && r.at("reason").text == "not found";
            continue;
        }
        if (r.at("event").text != "file") continue;
        const std::string path = path_bytes_of(r);
        outcome_by_name[path.substr(path.find('/') + 1)] = r.at("outcome").text;
        const bool ascii_or_utf8 = path.find('\xff') == std::string::npos &&
                                   path.find("\xc3.") == std::string::npos &&
                                   path.find("\xe2\x82.") == std::string::npos;
        EXPECT_EQ(r.has("path_bytes"), !ascii_or_utf8) << path;
    }
    EXPECT_TRUE(missing_reported);
    for (const std::string& name : names) EXPECT_EQ(outcome_by_name[name], "shrunk") << name;
}

// A reader that goes away after the first line: the engine takes no new
// file, finishes those in work through the safe write, and ends with 3;
// every file is its original or a complete result.
TEST_F(ReportRun, ClosedOutputLeavesEveryFileWhole) {
    put_crowd();
    const test::ChildRun run = engine({"-run", "-report", "-l", "-process=1", "."}, 1);
    EXPECT_EQ(run.code, exit_report_closed);
    EXPECT_GT(check_crowd_whole(), 0) << "files not begun are left alone";
}

// The console's summary counts and byte totals are those of the files.
TEST_F(ReportRun, ConsoleSummaryMatchesTheFiles) {
    const std::vector<Expected> tree = mixed_tree();
    put_tree(tree);
    hold("held.png");
    const test::ChildRun run = console({"-l", "."});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "");
    uint64_t before = 0, after = 0;
    for (const Expected& e : tree) {
        before += sizes_before_[e.name];
        after += size_of(dir_ / e.name);
        EXPECT_NE(run.out.find(e.name + ": "), std::string::npos) << e.name << " has no line";
    }
    EXPECT_NE(run.out.find("7 files: 1 shrunk, 1 unchanged, 1 skipped, 4 failed\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::to_string(before) + " -> " + std::to_string(after) + " bytes, saved " +
                           std::to_string(before - after) + " bytes ("),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("damaged.png: failed: damaged"), std::string::npos);
    EXPECT_NE(run.out.find("exit code 1: "), std::string::npos);
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << "no redrawn progress line without a terminal";
}

// --json passes the engine's stream through and adds nothing.
TEST_F(ReportRun, ConsoleJsonPassesTheStreamThrough) {
    put_tree(mixed_tree());
    const test::ChildRun run = console({"--json", "-l", "."});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "");
    const std::vector<Json> records = records_of(run.out);
    ASSERT_EQ(records.size(), mixed_tree().size() + 2);
    EXPECT_EQ(records.front().at("event").text, "start");
    EXPECT_EQ(records.back().at("event").text, "end");
    for (size_t i = 1; i + 1 < records.size(); ++i) {
        const std::string name = fs::path(records[i].at("path").text).filename().string();
        EXPECT_EQ(records[i].at("after").number, static_cast<double>(size_of(dir_ / name))) << name;
    }
}

// Command lines the console refuses: a message on standard error, nothing
// on standard output, code 2, no file touched.
TEST_F(ReportRun, ConsoleRefusesUnknownOptionsAndNoPaths) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-bogus", "a.png"}, "unknown option -bogus"},
        {{"a.png", "--jsn"}, "unknown option --jsn"},
        {{}, "no file or folder given"},
        {{"-l", "--json"}, "no file or folder given"},
        {{"-q=500", "a.png"}, "the engine refused the command line"},
        {{"-l", "-q=50", "a.png"}, "the engine refused the command line"},
    };
    test::write_file(dir_ / "a.png", compressible_png());
    for (const Case& c : cases) {
        const test::ChildRun run = console(c.args);
        EXPECT_EQ(run.code, 2) << c.message;
        EXPECT_EQ(run.out, "") << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(test::read_file(dir_ / "a.png"), compressible_png());
}

// The help names tolvar's options and the engine's, and ends with 0.
TEST_F(ReportRun, ConsoleHelpShowsBothOptionSets) {
    const test::ChildRun run = console({"--help"});
    EXPECT_EQ(run.code, 0);
    for (const char* word : {"--json", "-report", "-png-s0", "-resize=N", "exit codes"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

// tolvar | head -1: the console ends with the engine's code, and the
// engine has left every file whole.
TEST_F(ReportRun, ConsoleWithClosedOutputEndsCleanly) {
    put_crowd();
    const test::ChildRun run = console({"-l", "-process=1", "."}, 1);
    EXPECT_EQ(run.code, exit_report_closed);
    EXPECT_GT(check_crowd_whole(), 0);
}

}  // namespace
}  // namespace tolvar
