/*
 * Sorts the command line into the console's own switches and a list handed on to the engine, and
 * prints the help for both. Arguments are read once, in order, and a refusal is recorded as text
 * in the result instead of ending the scan. The help path starts the engine as a child with -help,
 * copies its output and then waits for it.
 */
#include "console/command_options.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "console/engine_process.h"

namespace tolvar::console {

namespace {

// The engine's option spellings taken whole, and those that carry a number
// after "=" (the engine checks the numbers).
constexpr std::string_view whole_options[] = {"-run",           "-check",  "-lossless", "-l",
                                              "-srgb",          "-rotate", "-strip",    "-nostrip",
                                              "-noalpha",       "-notime", "-preview",  "-preview-original",
                                              "-preview-check", "-no-png", "-no-jpeg",  "-no-webp",
                                              "-no-apng",       "-quiet",  "-q",        "-report",
                                              "-png-s0",        "-png-s1", "-png-s2",   "-png-s3",
                                              "-png-s4",        "-jpg-s0", "-jpg-s1",   "-jpg-s2",
                                              "-jpg-s3",        "-jpg-s4"};
constexpr std::string_view number_options[] = {"-q=", "-resize=", "-process="};

// Number options match by prefix, so "-q=85" passes through "-q=" while plain "-q" is matched
// whole. Text after the "=" is not looked at, so "-q=abc" passes here too.
bool engine_takes(std::string_view arg) {
    for (std::string_view option : whole_options)
        if (arg == option) return true;
    for (std::string_view prefix : number_options)
        if (arg.substr(0, prefix.size()) == prefix) return true;
    return false;
}

constexpr const char* own_help =
    "usage: tolvar [options] files and folders\n"
    "Runs the engine (core, in tolvar's own folder) with -run -report and shows one\n"
    "line per file, a progress line on a terminal, and a summary; ends with the\n"
    "engine's exit code (2 also for an unknown option or no path).\n"
    "  --json               print the engine's report stream (JSON Lines) unchanged\n"
    "  -h, --help           this text\n"
    "The engine's options, passed on as given:\n";

}  // namespace

ConsoleOptions read_console_options(const std::vector<std::string>& args) {
    ConsoleOptions options;
    bool any_path = false;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            // Kept out of engine_args, because the switch concerns how the report is shown.
            options.json = true;
        } else if (arg == "-h" || arg == "--help" || arg == "-help") {
            options.help = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // The first unknown option is the one reported; later ones leave the message alone.
            if (!engine_takes(arg) && options.error.empty()) options.error = "unknown option " + arg;
            options.engine_args.push_back(arg);
        } else {
            // An empty argument also lands here and counts as a path.
            any_path = true;
            options.engine_args.push_back(arg);
        }
    }
    // An unknown option takes precedence over a missing path.
    if (options.error.empty() && !any_path) options.error = "no file or folder given";
    return options;
}

int print_help(const std::string& engine) {
    std::fputs(own_help, stdout);
    // Flushed before the engine starts, so that a start failure on standard error comes after this
    // text.
    std::fflush(stdout);
    EngineChild child;
    std::string error;
    if (!start_engine(engine, {"-help"}, &child, &error)) {
        std::fprintf(stderr, "tolvar: cannot start the engine for its options: %s\n", error.c_str());
        return 0;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child.output.get(), buffer, sizeof buffer)) > 0)
        std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
    // Reaps the child; its exit code does not change the result of the help.
    wait_for_engine(child.pid);
    return 0;
}

}  // namespace tolvar::console
