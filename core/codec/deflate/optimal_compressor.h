// The optimal compressor: its options (from a preset code, an iteration
// count and a thread count), the parse of one block by those options, and
// the whole compression of a byte vector for callers inside the library,
// tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/lz77_symbols.h"

namespace tolvar::deflate {

// Match cache of one block: filtered scanlines need 8-20 bytes a position
// (pairs and offsets), so most blocks are searched once; a block needing
// more (crafted input offers up to 32 pairs a position) is searched again in
// each round, which costs time but keeps a worker's memory modest.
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

// Parses data[begin, end) of a `size`-byte input into `out` by the options'
// rules: optimal parsing for long blocks, greedy for short ones, and the
// greedy check for parses with few symbols.
void parse_block(const uint8_t* data, size_t size, size_t begin, size_t end, const OptimalOptions& options,
                 std::vector<Lz77Symbol>* out);

// Match-finder search depth of the optimal parser.
int optimal_search_depth(const OptimalOptions& options);

// Compresses `size` bytes into one complete raw DEFLATE stream. Throws
// std::bad_alloc when memory runs out (optimal_deflate turns that into a
// status code).
std::vector<uint8_t> optimal_compress(const uint8_t* data, size_t size, const OptimalOptions& options);

// Number of block worker threads the optimal compressor has started in this
// process; lets tests and diagnostics see whether a call went parallel.
uint64_t optimal_threads_started();
void count_optimal_thread_start();

}  // namespace tolvar::deflate
