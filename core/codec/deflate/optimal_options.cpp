#include "core/codec/deflate/optimal_options.h"

#include <algorithm>
#include <array>

namespace tolvar::deflate {
namespace {

struct Preset {
    int default_iterations;
    size_t min_threaded_input;
    size_t greedy_check_symbols;
    size_t min_optimal_block;
};

// Rows for preset codes 1 (and below) to 9 (and above).
constexpr std::array<Preset, 9> preset_table = {{
    {1, 800, 0, 80},       // <= 1
    {1, 800, 0, 80},       // 2
    {1, 2000, 0, 180},     // 3
    {2, 2000, 0, 180},     // 4
    {8, 1300, 800, 80},    // 5
    {8, 1300, 800, 80},    // 6
    {13, 1000, 1800, 80},  // 7
    {60, 800, 2000, 80},   // 8
    {60, 800, 3000, 80},   // 9
}};

// Master block of the engine: bounds the splitter's statistics memory.
constexpr size_t master_block_bytes = 5000000;
// Preset codes from this value up name the iteration count themselves.
constexpr int preset_iterations_from = 10;
// Preset codes from this value up ask for whole-input passes.
constexpr int pass_unit = 10000;

}  // namespace

OptimalOptions make_optimal_options(int preset, int iterations, int threads) {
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
    return o;
}

}  // namespace tolvar::deflate
