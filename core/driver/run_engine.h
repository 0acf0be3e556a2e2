// The driver room (core/driver), the top of the engine: the command line
// read once into the run's options, the collection of files, the file
// threads, the hand-over of each file to its road (a still PNG, an
// animation, a JPEG), the memory budget, the report stream, and the one
// place where outcomes become exit codes. It may use every room.
//
// One engine run: command line, collection, file threads, exit code.
#pragma once

#include <string>
#include <vector>

namespace tolvar {

// `args` are the arguments after the program name. Returns the exit code.
int run_engine(const std::vector<std::string>& args);

}  // namespace tolvar
