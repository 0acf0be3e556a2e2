// Options of the optimal compressor, filled from a preset code, an
// iteration count, a thread count and the exact-size flag.
#pragma once

#include <cstddef>

namespace tolvar::deflate {

struct OptimalOptions {
    int iterations = 1;               // rounds of cost-model parsing per block
    size_t min_optimal_block = 80;    // shorter blocks are parsed greedily
    size_t greedy_check_symbols = 0;  // optimal parses with fewer symbols are checked against a greedy parse
    size_t min_threaded_input = 800;  // shorter inputs are compressed on the calling thread
    int threads = 1;
    size_t master_block = 5000000;  // bytes split and parsed as one unit
    int passes = 0;                 // extra passes over the whole input (0: one pass)
    bool exact_size_flag = false;
    // Preset tuning columns and values derived from the preset code.
    int tuning_a = 0;
    int tuning_b = 0;
    int tuning_c = 100;
    int derived_1 = 3;
    int derived_2 = 258;
    int derived_3 = 1;
};

// `iterations` of -1 asks for the preset's default count.
OptimalOptions make_optimal_options(int preset, int iterations, int threads, bool exact_size);

}  // namespace tolvar::deflate
