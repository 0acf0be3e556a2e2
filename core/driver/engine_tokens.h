// Tokens shared by the engine and its callers: the front-end checks that
// it talks to the expected engine with the check option and compares the
// exit code with the check answer; nothing is touched without the run
// option; the console command asks for the report stream.
#pragma once

namespace tolvar {

inline constexpr const char* run_option = "-run";
inline constexpr const char* check_option = "-check";
inline constexpr int check_answer = 57;
// The exit code of a preview asked for a file the preview cannot show (an
// animated PNG).
inline constexpr int exit_preview_refused = 22;
// The report stream (core/driver/file_report.h), and the exit code of a run
// whose report reader went away before the end: files not begun were left
// alone, files in work were finished.
inline constexpr const char* report_option = "-report";
inline constexpr int exit_report_closed = 3;

}  // namespace tolvar
