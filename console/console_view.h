// What a person sees of a run: one line per file, a progress line redrawn
// in place on a terminal, and a summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/json_line.h"

namespace tolvar::console {

// Sums over the file records of a run.
struct RunTotals {
    uint64_t expected = 0;  // from the start record
    uint64_t shrunk = 0, unchanged = 0, skipped = 0, failed = 0;
    uint64_t inputs_failed = 0;  // arguments or folder entries that gave no file
    uint64_t bytes_before = 0, bytes_after = 0;
    uint64_t files() const { return shrunk + unchanged + skipped + failed; }
};

// The meaning of an engine exit code, in the README's words.
std::string_view exit_meaning(int code);

class ConsoleView {
public:
    // `fd` is where the lines go; `live` redraws a progress line with '\r'
    // (only for a terminal).
    ConsoleView(int fd, bool live);

    // Takes one report line. False when the output could not be written
    // (the reader went away).
    bool take_line(std::string_view line);
    // Ends with the summary. False when it could not be written.
    bool finish(int exit_code);
    const RunTotals& totals() const { return totals_; }
    // True once the engine's start record came: it accepted the command line.
    bool started() const { return started_; }

private:
    bool take_file(const JsonObject& record);
    bool take_input(const JsonObject& record);
    std::string progress_text() const;
    bool emit(const std::string& text);

    using Clock = std::chrono::steady_clock;
    int fd_;
    bool live_;
    bool progress_shown_ = false;
    bool started_ = false;
    Clock::time_point start_ = Clock::now();
    RunTotals totals_;
};

}  // namespace tolvar::console
