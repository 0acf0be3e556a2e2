/*
 * Checks the JSON lines that report a run, from the escaping of path names up to the stream that
 * sends finished lines to a file descriptor. The first three tests compare returned strings
 * exactly, so a change in key order, spacing or wording fails them. The last test uses real pipes
 * and threads, and it leaves SIGPIPE ignored for the rest of the process.
 */
#include "core/driver/file_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <thread>

#include "core/codec/codec_status.h"
#include "core/job/status_codes.h"

namespace tolvar {
namespace {

// A path's bytes and the body of the JSON string the report writes for it.
struct NameCase {
    std::string bytes;
    std::string body;
    bool valid_utf8;
};

TEST(FileReport, NamesBecomeJsonThatKeepsEveryByte) {
    // The invalid rows cover different ways to break UTF-8. The bytes ed a0 80 would decode to
    // U+D800, a surrogate, and f4 90 80 80 to U+110000, one past the last code point. Both e0 80
    // af and c0 af spell a slash in more bytes than it needs.
    const std::vector<NameCase> cases = {
        {"plain/name.png", "plain/name.png", true},
        {"quote\"back\\slash", "quote\\\"back\\\\slash", true},
        {"new\nline\ttab\r\x01\x7f", "new\\nline\\ttab\\r\\u0001\\u007f", true},
        {"caf\xc3\xa9", "caf\xc3\xa9", true},
        {"smile\xf0\x9f\x98\x80", "smile\xf0\x9f\x98\x80", true},
        // Not UTF-8: every byte above 0x7F as the code point of its value,
        // the valid sequences too.
        {"raw\xff", "raw\\u00ff", false},
        {"cut\xc3", "cut\\u00c3", false},
        {"caf\xc3\xa9\xff", "caf\\u00c3\\u00a9\\u00ff", false},
        {"surrogate\xed\xa0\x80", "surrogate\\u00ed\\u00a0\\u0080", false},
        {"overlong\xe0\x80\xaf", "overlong\\u00e0\\u0080\\u00af", false},
        {"overlong\xc0\xaf", "overlong\\u00c0\\u00af", false},
        {"too high\xf4\x90\x80\x80", "too high\\u00f4\\u0090\\u0080\\u0080", false},
    };
    for (const NameCase& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves the flag alone
        // fails the check.
        bool valid = !c.valid_utf8;
        EXPECT_EQ(json_string_body(c.bytes, &valid), c.body) << c.body;
        EXPECT_EQ(valid, c.valid_utf8) << c.body;
        const std::string record = file_record({c.bytes, FileResult::shrunk, "", 10, 5, 1});
        EXPECT_EQ(record.find("\"path_bytes\":true") != std::string::npos, !c.valid_utf8) << record;
    }
}

TEST(FileReport, RecordsHaveTheDocumentedShape) {
    EXPECT_EQ(start_record(12), "{\"event\":\"start\",\"files\":12}\n");
    EXPECT_EQ(input_record("gone", "not found"),
              "{\"event\":\"input\",\"path\":\"gone\",\"outcome\":\"failed\",\"reason\":\"not found\"}\n");
    // An empty reason becomes a bare null, not an empty string in quotes.
    EXPECT_EQ(
        file_record({"a.png", FileResult::shrunk, "", 20110, 15007, 41}),
        "{\"event\":\"file\",\"path\":\"a.png\",\"outcome\":\"shrunk\",\"reason\":null,\"before\":20110,"
        "\"after\":15007,\"ms\":41}\n");
    // The outcome here is the general word failed; what went wrong is told by the reason alone.
    EXPECT_EQ(file_record({"b.png", FileResult::out_of_memory, "out of memory", 7, 7, 0}),
              "{\"event\":\"file\",\"path\":\"b.png\",\"outcome\":\"failed\",\"reason\":\"out of memory\","
              "\"before\":7,\"after\":7,\"ms\":0}\n");
    EXPECT_EQ(end_record(3), "{\"event\":\"end\",\"exit\":3}\n");
}

// Callers match on the phrases: each pipeline code keeps its own.
TEST(FileReport, EveryPipelineCodeHasItsOwnStablePhrase) {
    namespace p = pipeline_status;
    // Different codes may share a phrase: library_refused and codec_status::out_of_memory both
    // read as out of memory, and a CRC mismatch reads as damaged.
    const std::vector<std::pair<unsigned, std::string>> table = {
        {p::damaged, "damaged"},
        {p::four_components_strip, "CMYK image cannot be stripped"},
        {p::result_check_failed, "result check failed"},
        {p::write_failed, "write failed"},
        {p::rotation_needs_trimming, "rotation needs trimming"},
        {p::turn_not_smaller, "turned file not smaller"},
        {p::deep_color_lossless, "16-bit image in lossless mode"},
        {p::resize_failed, "resize failed"},
        {p::animation_unreadable, "damaged animation"},
        {p::preview_write_failed, "preview write failed"},
        {p::library_refused, "out of memory"},
        {codec_status::out_of_memory, "out of memory"},
        {codec_status::crc_mismatch, "damaged"},
        {codec_status::image_too_large, "too many pixels"},
    };
    for (const auto& [code, phrase] : table) EXPECT_EQ(status_phrase(code), phrase) << code;
    // The driver's own reasons are all different and never empty.
    std::set<std::string_view> seen;
    // Walks the enum by number and stops before pipeline, so a reason added between the two ends
    // is checked without touching this test.
    for (int r = static_cast<int>(FileReason::held_elsewhere); r < static_cast<int>(FileReason::pipeline);
         ++r) {
        const std::string_view phrase = reason_phrase(static_cast<FileReason>(r), 0);
        EXPECT_FALSE(phrase.empty()) << r;
        EXPECT_TRUE(seen.insert(phrase).second) << phrase;
    }
}

// Lines written from many threads at once arrive whole, never mixed; a
// write that fails breaks the stream, which then writes nothing more.
TEST(FileReport, LinesFromManyThreadsArriveWholeAndABrokenStreamStops) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Lines longer than the pipe's atomic write size (4096), so that only the
    // stream's lock keeps them whole.
    constexpr int threads = 8, lines_each = 50;
    constexpr size_t line_length = 10000;
    ReportStream stream(ends[1]);
    std::string received;
    // The reader has to run beside the writers. They send 8 * 50 lines of 10001 bytes, about 4 MB,
    // far more than a pipe buffers, so without it they would block and their joins would not
    // return.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<size_t>(n));
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&stream, t] {
            const std::string line = std::string(line_length, static_cast<char>('a' + t)) + "\n";
            for (int i = 0; i < lines_each; ++i) EXPECT_TRUE(stream.write_line(line));
        });
    for (std::thread& w : writers) w.join();
    // The reader's loop ends when read returns 0, which needs the write end closed. Closing before
    // the writers are joined would cut their lines off.
    close(ends[1]);
    reader.join();
    size_t count = 0;
    // Each thread writes a single letter, so a line mixed from two threads shows up as a foreign
    // letter or a wrong length. The count of 400 below catches lost lines.
    for (size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos;
         start = end + 1, ++count)
        EXPECT_EQ(received.substr(start, end - start), std::string(line_length, received[start]));
    EXPECT_EQ(count, size_t{threads} * lines_each);

    int closed[2];
    ASSERT_EQ(pipe(closed), 0);
    close(closed[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process.
    // Ignored, it lets the write fail with an error that the stream can report.
    signal(SIGPIPE, SIG_IGN);
    ReportStream broken(closed[1]);
    EXPECT_FALSE(broken.write_line("{}\n"));
    EXPECT_TRUE(broken.broken());
    EXPECT_FALSE(broken.write_line("{}\n"));
    close(closed[1]);
}

}  // namespace
}  // namespace tolvar
