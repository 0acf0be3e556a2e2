// Reading the command line into the run flags, and validating them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/job/flags.h"

namespace tolvar {

// Exit code of a command line refused by the scan or by validation.
inline constexpr int exit_usage = 2;

struct CommandLine {
    DefaultFlags flags;
    std::vector<std::string> inputs;  // arguments that do not begin with "-", in order
    bool invalid_number = false;      // "-q=", "-resize=" or "-process=" not a whole number in range
    bool help_requested = false;      // "-help" or "-h" ended the scan
};

// The short usage text that "-help" prints to standard output: the options
// and the exit codes.
std::string usage_text();

// The flags before any argument is read: built-in defaults and the
// processor count.
DefaultFlags initial_flags();

// Scans the arguments left to right. Returns an exit code when the scan
// itself ends the engine (check option, help, unknown option, no run
// option), nothing when the run goes on to validation.
std::optional<int> scan_arguments(const std::vector<std::string>& args, CommandLine& line);

// Validation: out-of-range numbers, thread counts by resource level, and
// lossless together with an explicit quality. Returns an exit code when the
// engine must end.
std::optional<int> validate_flags(CommandLine& line);

}  // namespace tolvar
