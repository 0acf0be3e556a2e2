#include "core/driver/run_engine.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

#include "core/driver/collect_inputs.h"
#include "core/driver/command_line.h"
#include "core/driver/dispatch.h"
#include "core/driver/engine_tokens.h"
#include "core/driver/file_report.h"
#include "core/platform/console_title.h"
#include "core/platform/process_priority.h"

namespace tolvar {

namespace {

// Exit code when a preview was asked for an animated PNG.

int exit_code(const DefaultFlags& flags, bool had_inputs, const RunShared& shared) {
    // Whatever else happened, a broken report says the run was cut short.
    if (shared.report && shared.report->broken()) return exit_report_closed;
    const uint32_t run_result = shared.run_result.load();
    if (!flags.verbose) return shared.preview_refused ? exit_preview_refused : static_cast<int>(run_result);
    if (!had_inputs) return 1;
    if (shared.single_file_failed) return 2;
    if (run_result != 0) return 1;
    if (shared.preview_refused) return exit_preview_refused;
    return 0;
}

// Starts up to `count` file threads and works with as many as could be
// created; when not even one could (a process or address-space limit), the
// calling thread takes every file itself.
void run_file_threads(unsigned count, const std::vector<std::string>& files, RunShared& shared,
                      const DefaultFlags& flags) {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t) {
        try {
            threads.emplace_back(file_worker, files, &shared, flags);
        } catch (const std::exception&) {
            break;  // the threads started (or this one) share the files
        }
    }
    if (threads.empty()) file_worker(files, &shared, flags);
    for (std::thread& thread : threads) thread.join();
}

// The report's first lines: how many files the run will look at, then the
// inputs that gave none. A closed standard output must reach the engine as
// a failed write (EPIPE), never as the signal that would end it with files
// in work.
void start_report(const CollectedInputs& collected, ReportStream& report) {
    std::signal(SIGPIPE, SIG_IGN);
    report.write_line(start_record(collected.files.size()));
    for (const CollectedInputs::Problem& problem : collected.problems)
        report.write_line(input_record(problem.path, problem.reason));
}

}  // namespace

int run_engine(const std::vector<std::string>& args) {
    CommandLine line;
    line.flags = initial_flags();
    if (std::optional<int> code = scan_arguments(args, line)) {
        if (line.help_requested) std::fputs(usage_text().c_str(), stdout);
        return *code;
    }
    if (std::optional<int> code = validate_flags(line)) return *code;
    DefaultFlags& flags = line.flags;
    if (flags.process_level == 0) enter_background_mode();

    CollectedInputs collected = collect_inputs(line.inputs);
    flags.single_file = collected.single_file;
    RunShared shared;
    shared.claims.share_names_through(default_name_lock_table());
    if (collected.failed) shared.run_result = 1;

    // The terminal gets its own title back when the run ends.
    ConsoleTitle title;
    if (flags.verbose && shared.run_result == 0) title.set("(0%) - tolvar");

    std::optional<ReportStream> report;
    if (flags.report) {
        report.emplace(STDOUT_FILENO);
        shared.report = &*report;
        start_report(collected, *report);
    }

    run_file_threads(flags.file_thread_count ? flags.file_thread_count : 1, collected.files, shared, flags);

    const int code = exit_code(flags, !line.inputs.empty(), shared);
    if (report) report->write_line(end_record(code));
    return code;
}

}  // namespace tolvar
