// The fast compressor: a numbered compressor either hands the input to the
// DEFLATE library at the level that stands for its number, or is our own
// literals-only compressor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/deflate/bit_writer.h"

namespace tolvar::deflate {

// The fast compressors, each named by the match search it stands for:
// greedy, lazy or near-optimal parsing with its search depth (and pass
// count where two share a depth). The table in fast_compressor.cpp gives
// each the library level nearest to it. The numbers are kept in trial
// settings; a larger number below 77 searches at least as hard.
enum class FastCompressor : uint8_t {
    hash_one_slot = 0,  // greedy, one candidate per position
    greedy_depth2 = 1,
    greedy_depth6 = 2,
    greedy_depth12 = 3,
    greedy_depth24 = 4,
    lazy_depth20 = 5,
    lazy_depth40 = 6,
    lazy_depth100 = 7,
    near_optimal_depth10 = 8,
    near_optimal_depth30 = 9,
    near_optimal_depth30_4_passes = 10,
    near_optimal_depth60 = 11,
    near_optimal_depth100 = 12,
    near_optimal_depth133 = 13,
    // Huffman coding of literals only, no matches, for images whose
    // filtered rows hold hardly any repeats.
    literals_only = 77,
    // The shallow near-optimal parse that keeps level 0's quick encoding
    // cheaper than level 1.
    near_optimal_depth8 = 80,
    near_optimal_depth16 = 88,
    near_optimal_depth28 = 89,
};

// The libdeflate level (1-12) of a compressor, or 0 for the literals-only
// compressor. Unlisted numbers act as hash_one_slot.
int library_level_for(FastCompressor compressor);

// Writes `size` bytes as a complete stream of literal-only blocks.
void literals_deflate(const uint8_t* in, size_t size, BitWriter* writer);

}  // namespace tolvar::deflate
