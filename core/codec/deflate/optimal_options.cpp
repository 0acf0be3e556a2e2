#include "core/codec/deflate/optimal_options.h"

#include <algorithm>
#include <array>

namespace tolvar::deflate {
namespace {

struct Preset {
    int default_iterations;
    int a;
    int b;
    size_t min_threaded_input;
    size_t greedy_check_symbols;
    size_t min_optimal_block;
    int c;
};

// Rows for preset codes 1 (and below) to 9 (and above).
constexpr std::array<Preset, 9> preset_table = {{
    {1, 0, 0, 800, 0, 80, 100},       // <= 1
    {1, 0, 0, 800, 0, 80, 100},       // 2
    {1, 1, 0, 2000, 0, 180, 512},     // 3
    {2, 1, 0, 2000, 0, 180, 512},     // 4
    {8, 1, 1, 1300, 800, 80, 200},    // 5
    {8, 1, 1, 1300, 800, 80, 200},    // 6
    {13, 1, 1, 1000, 1800, 80, 200},  // 7
    {60, 1, 2, 800, 2000, 80, 120},   // 8
    {60, 2, 3, 800, 3000, 80, 100},   // 9
}};

// Master block of the engine: bounds the splitter's statistics memory.
constexpr size_t master_block_bytes = 5000000;
// Preset codes from this value up name the iteration count themselves.
constexpr int preset_iterations_from = 10;
// Preset codes from this value up ask for whole-input passes.
constexpr int pass_unit = 10000;

}  // namespace

OptimalOptions make_optimal_options(int preset, int iterations, int threads, bool exact_size) {
    const Preset& row = preset_table[size_t(std::clamp(preset, 1, 9) - 1)];
    OptimalOptions o;
    if (preset >= preset_iterations_from) {
        o.iterations = preset;
    } else if (iterations == -1) {
        o.iterations = row.default_iterations;
    } else {
        o.iterations = iterations;
    }
    o.iterations = std::max(o.iterations, 1);
    o.min_optimal_block = row.min_optimal_block;
    o.greedy_check_symbols = row.greedy_check_symbols;
    o.min_threaded_input = row.min_threaded_input;
    o.threads = std::max(threads, 1);
    o.master_block = master_block_bytes;
    o.passes = std::max(preset, 0) / pass_unit;
    o.exact_size_flag = exact_size;
    o.tuning_a = row.a;
    o.tuning_b = row.b;
    o.tuning_c = row.c;
    o.derived_1 = preset <= 5 ? 3 : 9;
    o.derived_2 = preset == 3 ? 50 : 258;
    o.derived_3 = preset <= 2 ? 1 : 1001;
    return o;
}

}  // namespace tolvar::deflate
