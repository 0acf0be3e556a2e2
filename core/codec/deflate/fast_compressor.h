// The fast compressor: a numbered compressor either hands the input to the
// DEFLATE library at the level that stands for its number, or is our own
// literals-only compressor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/deflate/bit_writer.h"

namespace tolvar::deflate {

// Number of the literals-only compressor: Huffman coding of literals only,
// no matches, for images whose filtered rows hold hardly any repeats.
inline constexpr int literals_only_compressor = 77;

// The libdeflate level (1-12) of a compressor number, or 0 for the
// literals-only compressor. Unlisted numbers act as number 0.
int library_level_for(int compressor_number);

// Writes `size` bytes as a complete stream of literal-only blocks.
void literals_deflate(const uint8_t* in, size_t size, BitWriter* writer);

}  // namespace tolvar::deflate
