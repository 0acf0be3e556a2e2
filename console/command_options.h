// tolvar's command line: its own options, and the engine's, which it
// passes on in order with the paths.
#pragma once

#include <string>
#include <vector>

namespace tolvar::console {

struct ConsoleOptions {
    bool json = false;                     // --json: the report stream unchanged on standard output
    bool help = false;                     // -h, --help, -help
    std::vector<std::string> engine_args;  // engine options and paths, in order
    std::string error;                     // set when the command line is refused
};

// Reads the arguments after the program name. An argument that begins
// with "-" must be one of tolvar's options or a spelling the engine takes;
// at least one path is needed.
ConsoleOptions read_console_options(const std::vector<std::string>& args);

// Prints tolvar's own options and then the engine's usage text (from
// `engine -help`); returns the exit code (0).
int print_help(const std::string& engine);

}  // namespace tolvar::console
