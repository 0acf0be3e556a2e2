// Running the engine or the console command as a child with its standard
// output and error kept apart, and optionally its standard output closed
// early, as a reader that goes away does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvar::test {

struct ChildRun {
    int code = -1;
    std::string out;  // standard output (up to the close, with `close_after_lines`)
    std::string err;
};

// Runs argv[0] with the arguments in `cwd`. With `close_after_lines` above
// zero, the read end of standard output is closed as soon as that many
// lines have come; the child runs on to its end.
ChildRun run_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                   size_t close_after_lines = 0);

// The lines of `text` without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace tolvar::test
