// The work -report adds to one file: two clock reads, the record's
// formatting and its write under the stream's lock, measured over many
// lines into a pipe that a second thread drains (as the console command
// reads it). Prints the nanoseconds a line takes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/driver/file_report.h"

namespace {

// Enough lines that the clock's resolution and the start-up do not count.
constexpr int line_count = 200000;

}  // namespace

int main() {
    using Clock = std::chrono::steady_clock;
    int ends[2];
    if (pipe(ends) != 0) return 1;
    std::thread reader([read_end = ends[0]] {
        char buffer[65536];
        while (read(read_end, buffer, sizeof buffer) > 0) {
        }
    });
    tolvar::ReportStream stream(ends[1]);
    const std::string path = "photos/2024/holiday/IMG_20240812_153012.jpg";
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < line_count; ++i) {
        const Clock::time_point file_start = Clock::now();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - file_start).count();
        const tolvar::FileRecord record{
            path,    tolvar::FileResult::shrunk,         "",
            2500000, 2400000 + static_cast<uint64_t>(i), static_cast<uint64_t>(ms)};
        stream.write_line(tolvar::file_record(record));
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / line_count;
    close(ends[1]);
    reader.join();
    std::printf("%.0f ns a report line (%d lines)\n", ns, line_count);
    return 0;
}
