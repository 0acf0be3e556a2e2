// tolvar: the console command. Runs the engine with "-run -report" and the
// options and paths given, and shows its report to a person (or passes it
// through with --json). Ends with the engine's exit code.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "console/command_options.h"
#include "console/console_view.h"
#include "console/engine_process.h"
#include "core/driver/engine_tokens.h"

namespace tolvar::console {
namespace {

// Exit code of a command line tolvar refuses itself, as the engine's.
constexpr int exit_usage = 2;
constexpr size_t read_chunk = 64 * 1024;

// Reads the engine's output to its end; `deliver` gets each chunk and says
// whether the output it feeds still takes bytes. When it stops taking, the
// pipe is closed: the engine's next report line fails, it takes no new
// file, and finishes those in work.
template <typename Deliver>
void drain(OwnedFd& output, Deliver deliver) {
    char buffer[read_chunk];
    for (;;) {
        const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (!deliver(std::string_view(buffer, static_cast<size_t>(n)))) {
            output.reset();
            return;
        }
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The report for a person: whole lines to the view, then the summary.
int show_run(EngineChild& child) {
    ConsoleView view(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1);
    std::string pending;
    bool open = true;
    drain(child.output, [&](std::string_view chunk) {
        pending.append(chunk);
        size_t start = 0;
        for (size_t end; open && (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            open = view.take_line(std::string_view(pending).substr(start, end - start));
        pending.erase(0, start);
        return open;
    });
    const int code = wait_for_engine(child.pid);
    // The engine checks the numbers and the options that forbid each other
    // before it looks at any file, and says nothing of them itself.
    if (!view.started() && code == exit_usage)
        std::fputs(
            "tolvar: the engine refused the command line: a number out of range or not a whole number, or "
            "options that forbid each other (tolvar --help lists the options)\n",
            stderr);
    else if (open)
        view.finish(code);
    return code;
}

// The report as it comes, for scripts.
int pass_through(EngineChild& child) {
    drain(child.output, [](std::string_view chunk) { return write_all(STDOUT_FILENO, chunk); });
    return wait_for_engine(child.pid);
}

int run(const ConsoleOptions& options) {
    std::vector<std::string> args{run_option, report_option};
    args.insert(args.end(), options.engine_args.begin(), options.engine_args.end());
    EngineChild child;
    std::string error;
    if (!start_engine(engine_path(), args, &child, &error)) {
        std::fprintf(stderr, "tolvar: cannot start the engine: %s\n", error.c_str());
        return 1;
    }
    return options.json ? pass_through(child) : show_run(child);
}

}  // namespace
}  // namespace tolvar::console

int main(int argc, char** argv) {
    using namespace tolvar::console;
    // A closed standard output shows as a failed write, so that the engine
    // can be told to stop and finish its files in work.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ConsoleOptions options = read_console_options(args);
    if (options.help) return print_help(engine_path());
    if (!options.error.empty()) {
        std::fprintf(stderr, "tolvar: %s (tolvar --help lists the options)\n", options.error.c_str());
        return exit_usage;
    }
    return run(options);
}
