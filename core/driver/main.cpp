/*
 * Passes everything after the program name on and exits with run_engine's result.
 */
#include <string>
#include <vector>

#include "core/driver/run_engine.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tolvar::run_engine(args);
}
