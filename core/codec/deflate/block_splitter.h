// Splits a master block into DEFLATE blocks where a new Huffman code pays
// for its header, judged on a quick greedy parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/lz77_symbols.h"

namespace tolvar::deflate {

// Ends (exclusive) of the blocks of data[begin, end), in order; the last is
// `end`. `size` is the size of the whole input that `data` holds.
// Ends (exclusive, as symbol indices) of the blocks that a run of parsed
// symbols splits into, at most `max_blocks`; the last is symbols.size().
std::vector<size_t> split_symbols(const std::vector<Lz77Symbol>& symbols, size_t max_blocks);

std::vector<size_t> split_master_block(const uint8_t* data, size_t size, size_t begin, size_t end);

}  // namespace tolvar::deflate
