// One engine run: command line, collection, file threads, exit code.
#pragma once

#include <string>
#include <vector>

namespace tolvar {

// `args` are the arguments after the program name. Returns the exit code.
int run_engine(const std::vector<std::string>& args);

}  // namespace tolvar
