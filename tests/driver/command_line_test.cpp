/*
 * Tests how arguments become flags, input paths or an early exit code. The helper parse() starts
 * from the initial flags, scans the arguments and then validates the result; most tests are tables
 * of arguments run through it. An empty optional means the run continues, while a value, 0
 * included, means the process would exit with that code. Thread counts depend on the machine, so
 * those tests compare with ranges or with the initial flags.
 */
#include "core/driver/command_line.h"

#include <gtest/gtest.h>

#include "core/driver/engine_tokens.h"

namespace tolvar {
namespace {

// Scan then validation, as the engine does them; nothing when the run goes on.
std::optional<int> parse(const std::vector<std::string>& args, CommandLine* out = nullptr) {
    CommandLine line;
    // Scanning changes only what the arguments mention, so the defaults must be in place before
    // it.
    line.flags = initial_flags();
    std::optional<int> code = scan_arguments(args, line);
    // Validation runs only when the scan did not end the run, so an exit code from the scan takes
    // precedence.
    if (!code) code = validate_flags(line);
    // The result is handed out even when the run ends, which lets a test look at invalid_number
    // after a refusal.
    if (out) *out = line;
    return code;
}

struct ExitCase {
    std::vector<std::string> args;
    std::optional<int> code;  // nothing: the run goes on
};

// The table fixes the accepted ranges at both ends: quality 1 to 100, resize 24 to 4096 and
// process level 0 to 4. Forbidden pairs appear mostly in both orders, since the outcome must not
// depend on which option comes first.
TEST(CommandLine, ExitCodesOfScanAndValidation) {
    // Arguments take effect from left to right: -check answers before the unknown option after it
    // is seen, but a lone dash in front of it ends the run with 2 first. Option names are
    // case-sensitive, so -PNG-s1 is refused.
    const std::vector<ExitCase> cases = {
        {{"-run"}, std::nullopt},
        {{"a.png"}, 2},  // no run option
        {{"-check"}, check_answer},
        {{"-check", "-bogus"}, check_answer},
        {{"-", "-check"}, 2},
        {{"-bogus", "-run"}, 2},
        {{"-run", "-help"}, 0},
        {{"-h"}, 0},
        {{"-run", "-q=0"}, 2},
        {{"-run", "-q=101"}, 2},
        {{"-run", "-q=abc"}, 2},
        {{"-run", "-q=1"}, std::nullopt},
        {{"-run", "-q=100"}, std::nullopt},
        {{"-run", "-q= +75"}, std::nullopt},
        {{"-run", "-q=65636"}, 2},  // 100 modulo 65536 is still out of range
        {{"-run", "-resize=23"}, 2},
        {{"-run", "-resize=4097"}, 2},
        {{"-run", "-resize=24"}, std::nullopt},
        {{"-run", "-resize=4096"}, std::nullopt},
        {{"-run", "-process=5"}, 2},
        {{"-run", "-process=-1"}, 2},
        {{"-run", "-process=0"}, std::nullopt},
        {{"-run", "-q=0", "-resize=100"}, 2},
        {{"-run", "-resize=100", "-q=0"}, 2},
        {{"-run", "-process=9", "-q=50"}, 2},
        {{"-run", "-l", "-q=50"}, 2},
        {{"-run", "-q=50", "-lossless"}, 2},
        {{"-run", "-l"}, std::nullopt},
        {{"-run", "-q=50"}, std::nullopt},
        // What one option asks another forbids.
        {{"-run", "-l", "-resize=100"}, 2},
        {{"-run", "-resize=100", "-lossless"}, 2},
        {{"-run", "-l", "-srgb"}, 2},
        {{"-run", "-noalpha", "-resize=100"}, 2},
        {{"-run", "-l", "-noalpha"}, std::nullopt},
        {{"-run", "-srgb", "-resize=100"}, std::nullopt},
        {{"-run", "-PNG-s1"}, 2},
        {{"-run", "-png-s5"}, 2},
        {{"-run", "-png-s"}, 2},
        {{"-run", "-no-apng", "-no-webp", "-no-png", "-no-jpeg"}, std::nullopt},
        {{"", "-run"}, std::nullopt},  // an empty argument is an input path
    };
    for (const ExitCase& c : cases) {
        std::string joined;
        // The quotes keep an empty argument visible in the failure message.
        for (const auto& a : c.args) joined += "'" + a + "' ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(parse(c.args), c.code);
    }
}

// Every number option takes its number whole and in range, or ends the run
// with the usage code: no wrapping into 16 bits, no overflow, nothing after
// the digits, no empty number.
TEST(CommandLine, NumbersAreTakenWholeOrRefused) {
    struct NumberCase {
        std::string arg;
        std::optional<int> code;
    };
    // The wrapping values are chosen to land inside the accepted range: 65560 - 65536 = 24 is the
    // smallest valid resize, so a number narrowed before its range check would slip through. A
    // leading space or plus sign is accepted, but anything after the digits is refused. -0 is a
    // well-formed number and fails only because quality starts at 1.
    const std::vector<NumberCase> cases = {
        {"-resize=65560", 2},               // 24 modulo 65536
        {"-resize=69632", 2},               // 4096 modulo 65536
        {"-resize=-61440", 2},              // 4096 modulo 65536
        {"-q=65537", 2},                    // 1 modulo 65536
        {"-q=65626", 2},                    // 90 modulo 65536
        {"-q=4294967346", 2},               // 50 modulo 2^32
        {"-process=65536", 2},              // 0 modulo 65536
        {"-process=65540", 2},              // 4 modulo 65536
        {"-process=4294967296", 2},         // 0 modulo 2^32
        {"-q=99999999999999999999999", 2},  // overflows a long
        {"-resize=-99999999999999999999999", 2},
        {"-q=", 2},
        {"-resize=", 2},
        {"-process=", 2},
        {"-q= ", 2},
        {"-q=+", 2},
        {"-q=50x", 2},
        {"-q=50 ", 2},
        {"-q=5.0", 2},
        {"-resize=800px", 2},
        {"-process=2a", 2},
        {"-q=0x10", 2},
        {"-q=50", std::nullopt},
        {"-q=007", std::nullopt},
        {"-q=-0", 2},
        {"-resize=+800", std::nullopt},
        {"-process=4", std::nullopt},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE("'" + c.arg + "'");
        CommandLine line;
        EXPECT_EQ(parse({"-run", c.arg, "x.png"}, &line), c.code);
        // The flag must be set for numbers out of range as well as for malformed ones.
        if (c.code) {
            EXPECT_TRUE(line.invalid_number);
        }
    }
}

TEST(CommandLine, NumbersInRangeKeepTheirValue) {
    CommandLine line;
    // The assertion tests whether the optional holds a value, so an exit code of 0 would fail it
    // too. The leading zeros of 007 do not change the value 7.
    ASSERT_FALSE(parse({"-run", "-q=007", "-resize= +4096", "-process=2"}, &line));
    EXPECT_EQ(line.flags.quality, 7);
    EXPECT_EQ(line.flags.resize, 4096);
    EXPECT_EQ(line.flags.process_level, 2);
}

TEST(CommandLine, OptionsSetTheirFieldsAndTheLastOneWins) {
    CommandLine line;
    // -noalpha is parsed on its own because together with the -resize used below it would end the
    // run.
    ASSERT_FALSE(parse({"-run", "-noalpha"}, &line));
    EXPECT_EQ(line.flags.keep_hidden_colors, 1);
    // parse() replaces `line` completely, so nothing carries over from the call above. The pairs
    // -png-s1 and -png-s3, and -strip and -nostrip, show that the later option wins; -q and -q=75
    // set different fields, so both take effect.
    ASSERT_FALSE(parse({"-run", "-png-s1", "x.png", "-png-s3", "-jpg-s2", "-q", "-q=75", "-resize=800",
                        "-srgb", "-rotate", "-strip", "-nostrip", "-notime", "-preview", "-preview-original",
                        "-preview-check", "-no-png", "dir"},
                       &line));
    const DefaultFlags& f = line.flags;
    EXPECT_EQ(f.png_level, 3);
    EXPECT_EQ(f.jpg_level, 2);
    EXPECT_EQ(f.verbose, 0) << "-q alone means quiet";
    EXPECT_EQ(f.quality, 75);
    EXPECT_EQ(f.quality_unset, 0);
    EXPECT_EQ(f.resize, 800);
    EXPECT_EQ(f.to_srgb, 1);
    EXPECT_EQ(f.rotate, 1);
    EXPECT_EQ(f.strip_mode, StripMode::keep_all);
    EXPECT_EQ(f.keep_file_time, 1);
    // With each flag at 0 or 1, a sum of 3 means that all three are set.
    EXPECT_EQ(f.preview + f.preview_original + f.preview_check, 3);
    EXPECT_EQ(f.png_enabled, 0);
    EXPECT_EQ(f.jpeg_enabled, 1);
    // Paths may stand between options and keep their order; options do not end up in the list.
    EXPECT_EQ(line.inputs, (std::vector<std::string>{"x.png", "dir"}));
}

TEST(CommandLine, Defaults) {
    CommandLine line;
    ASSERT_FALSE(parse({"-run"}, &line));
    const DefaultFlags& f = line.flags;
    EXPECT_EQ(f.png_level, 255);
    EXPECT_EQ(f.jpg_level, 255);
    EXPECT_EQ(f.quality, 90);
    // This tells the default 90 apart from a quality given by the user; after -q=75 the field is
    // 0.
    EXPECT_EQ(f.quality_unset, 1);
    EXPECT_EQ(f.strip_mode, StripMode::by_rules);
    EXPECT_EQ(f.verbose, 1);
    EXPECT_EQ(f.process_level, 4);
    // The count comes from the machine, so only its limits can be checked.
    EXPECT_GE(f.worker_count, 2);
    EXPECT_LE(f.worker_count, 32);
}

TEST(CommandLine, ThreadCountsFollowTheResourceLevel) {
    // Taken before any level is applied, this is the machine's own count. With 8, level 3 must
    // give 2 file threads and 8 workers, and level 4 gives 8 of each.
    const uint8_t processors = initial_flags().worker_count;
    struct Row {
        int level;
        uint8_t file_threads;
        uint8_t workers;
    };
    const Row rows[] = {
        {0, 1, 1}, {1, 1, 1}, {2, 1, processors}, {3, 2, processors}, {4, processors, processors}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        CommandLine line;
        ASSERT_FALSE(parse({"-run", "-process=" + std::to_string(row.level)}, &line));
        EXPECT_EQ(line.flags.file_thread_count, row.file_threads);
        EXPECT_EQ(line.flags.worker_count, row.workers);
    }
}

}  // namespace
}  // namespace tolvar
