// Tokens shared by the engine and the front-end: the front-end checks that
// it talks to the expected engine with the check option and compares the
// exit code with the check answer; nothing is touched without the run option.
#pragma once

namespace tolvar {

inline constexpr const char* run_option = "-run";
inline constexpr const char* check_option = "-check";
inline constexpr int check_answer = 57;

}  // namespace tolvar
