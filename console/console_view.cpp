/*
 * Turns the engine's report records into text for a person and keeps the running totals behind it.
 * take_line parses one line and hands it on by its event: a start record sets the expected count,
 * input and file records update the totals and print a line. On a live view a file line is
 * followed by a progress text without a newline, which the next output erases first. finish prints
 * the summary from the same totals, so it belongs after the last record. Output goes through emit,
 * whose false result travels back to the caller as the sign to stop.
 */
#include "console/console_view.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/driver/engine_tokens.h"

namespace tolvar::console {

namespace {

constexpr double percent = 100.0;
constexpr double ms_per_second = 1000.0;
// Erases the progress line: back to the line's start, clear to its end.
constexpr std::string_view erase_line = "\r\033[K";

// "12.3%" of `before` that `after` saves (negative when it grew).
std::string saved_percent(uint64_t before, uint64_t after) {
    // 2500000 bytes before and 2400000 after give 4.0%. The sizes become doubles before the
    // subtraction, so a file that grew gives a negative share instead of a wrapped unsigned
    // number. An empty file gives 0.0% and avoids a division by zero.
    const double share = before ? percent * (static_cast<double>(before) - static_cast<double>(after)) /
                                      static_cast<double>(before)
                                : 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", share);
    return text;
}

// Below a minute one decimal is shown; from there on whole minutes and seconds, with the fraction
// cut off: 125.7 gives "2 min 05 s".
std::string seconds_text(double seconds) {
    char text[32];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else
        std::snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(seconds) / 60,
                      static_cast<int>(seconds) % 60);
    return text;
}

// The pieces one after another (appended in turn, which also keeps GCC 12's
// -Wrestrict from misreading "literal" + std::string).
template <typename... Pieces>
std::string joined(const Pieces&... pieces) {
    std::string out;
    (out.append(std::string_view(pieces)), ...);
    return out;
}

// A path that is not valid UTF-8 is flagged by path_bytes and turned back into its raw bytes, so
// the name printed is the one on disk.
std::string path_of(const JsonObject& record) {
    const std::string path = string_member(record, "path");
    return bool_member(record, "path_bytes") ? code_points_as_bytes(path) : path;
}

// A missing member, one of another kind or a negative number counts as 0. The test comes before
// the cast because converting a negative double to an unsigned type is undefined.
uint64_t count_member(const JsonObject& record, std::string_view key) {
    const double value = number_member(record, key);
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

}  // namespace

std::string_view exit_meaning(int code) {
    switch (code) {
        case 0:
            return "every file was done, skipped or left as it was";
        case 1:
            return "some input was missing or unreadable, or some file failed";
        case 2:
            return "command-line error, or the only file of the run failed";
        case exit_report_closed:
            return "the report's reader went away; files not begun were left alone";
        case 22:
            return "a preview was asked for an animated PNG";
        case check_answer:
            return "answer to -check";
        default:
            return "per-file results ORed together (-quiet)";
    }
}

ConsoleView::ConsoleView(int fd, bool live) : fd_(fd), live_(live) {}

// A write may take part of the text, so the loop goes on from the bytes already written. An
// interrupted call is repeated; another failure ends it with false.
bool ConsoleView::emit(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ConsoleView::progress_text() const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const uint64_t done = totals_.files();
    std::string text = joined(std::to_string(done), " of ", std::to_string(totals_.expected), " files, ",
                              std::to_string(totals_.bytes_before - totals_.bytes_after), " bytes saved, ",
                              seconds_text(elapsed));
    // The time left assumes the average pace so far: 10 of 40 files in 5 s gives 5 / 10 * 30 = 15
    // s. The first test avoids dividing by zero, the second keeps the unsigned difference from
    // wrapping.
    if (done > 0 && done < totals_.expected) {
        const double remaining =
            elapsed / static_cast<double>(done) * static_cast<double>(totals_.expected - done);
        text += joined(", about ", seconds_text(remaining), " left");
    }
    return text;
}

bool ConsoleView::take_line(std::string_view line) {
    const std::optional<JsonObject> record = parse_json_object(line);
    if (!record) return true;  // not a report line: nothing to show
    const std::string event = string_member(*record, "event");
    if (event == "start") {
        started_ = true;
        totals_.expected = count_member(*record, "files");
        return true;
    }
    if (event == "input") return take_input(*record);
    if (event == "file") return take_file(*record);
    // Events of other names are passed over and do not stop the run.
    return true;
}

bool ConsoleView::take_input(const JsonObject& record) {
    // Counted apart from the files, so it does not move the "done of expected" figures.
    ++totals_.inputs_failed;
    return emit(joined(progress_shown_ ? erase_line : "", path_of(record), ": ",
                       string_member(record, "reason"), "\n"));
}

bool ConsoleView::take_file(const JsonObject& record) {
    const std::string outcome = string_member(record, "outcome");
    const uint64_t before = count_member(record, "before"), after = count_member(record, "after");
    // Sizes are added before the outcome is looked at, so skipped and failed files count in the
    // totals with whatever sizes their records carry.
    totals_.bytes_before += before;
    totals_.bytes_after += after;
    std::string text;
    if (outcome == "shrunk") {
        ++totals_.shrunk;
        text = joined(std::to_string(before), " -> ", std::to_string(after), " bytes, saved ",
                      saved_percent(before, after));
    } else if (outcome == "unchanged") {
        ++totals_.unchanged;
        text = joined("unchanged (", std::to_string(before), " bytes)");
    } else if (outcome == "skipped") {
        ++totals_.skipped;
        text = joined("skipped (", string_member(record, "reason"), ")");
    } else {
        // An outcome that is none of the three names above counts as failed.
        ++totals_.failed;
        text = joined("failed: ", string_member(record, "reason"));
    }
    // The outcome's counter has already gone up, so the first file reads "[1/". Erasing the old
    // progress text comes first, or the new line would be written behind it.
    std::string out = joined(progress_shown_ ? erase_line : "", "[", std::to_string(totals_.files()), "/",
                             std::to_string(totals_.expected), "] ", path_of(record), ": ", text, "\n");
    if (live_) {
        out += progress_text();
        progress_shown_ = true;
    }
    return emit(out);
}

bool ConsoleView::finish(int exit_code) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const RunTotals& t = totals_;
    std::string text =
        joined(progress_shown_ ? erase_line : "", std::to_string(t.files()),
               " files: ", std::to_string(t.shrunk), " shrunk, ", std::to_string(t.unchanged), " unchanged, ",
               std::to_string(t.skipped), " skipped, ", std::to_string(t.failed), " failed");
    if (t.inputs_failed) text += joined("; ", std::to_string(t.inputs_failed), " inputs gave no file");
    text += joined("\n", std::to_string(t.bytes_before), " -> ", std::to_string(t.bytes_after),
                   " bytes, saved ", std::to_string(t.bytes_before - t.bytes_after), " bytes (",
                   saved_percent(t.bytes_before, t.bytes_after), ") in ", seconds_text(elapsed), "\n");
    text += joined("exit code ", std::to_string(exit_code), ": ", exit_meaning(exit_code), "\n");
    return emit(text);
}

}  // namespace tolvar::console
