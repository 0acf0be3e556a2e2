// Options of the optimal compressor, filled from a preset code, an
// iteration count and a thread count.
#pragma once

#include <cstddef>

namespace tolvar::deflate {

// Match cache of one block: filtered scanlines need 8-20 bytes a position
// (pairs and offsets), so the blocks of the wallpapers measured (up to four
// million bytes) are searched once; a block needing more (crafted input
// offers up to 32 pairs a position) is searched again in each round, which
// costs time but keeps a worker's memory modest.
inline constexpr size_t default_match_cache_bytes = size_t(64) << 20;

struct OptimalOptions {
    int iterations = 1;               // rounds of cost-model parsing per block
    size_t min_optimal_block = 80;    // shorter blocks are parsed greedily
    size_t greedy_check_symbols = 0;  // optimal parses with fewer symbols are checked against a greedy parse
    size_t min_threaded_input = 800;  // shorter inputs are compressed on the calling thread
    int threads = 1;
    size_t master_block = 5000000;  // bytes split and parsed as one unit
    int passes = 0;                 // extra passes over the whole input (0: one pass)
    // Memory one block's match cache may hold at once (see MatchCache).
    size_t match_cache_bytes = default_match_cache_bytes;
};

// `iterations` of -1 asks for the preset's default count.
OptimalOptions make_optimal_options(int preset, int iterations, int threads);

}  // namespace tolvar::deflate
