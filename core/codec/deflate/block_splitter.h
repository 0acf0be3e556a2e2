// Where DEFLATE blocks begin and end: a master block is split where a new
// Huffman code pays for its header, judged on a quick greedy parse; after
// optimal parsing, neighbouring blocks whose split no longer pays for its
// second header are joined again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/lz77_symbols.h"

namespace tolvar::deflate {

// Ends (exclusive, as symbol indices) of the blocks that a run of parsed
// symbols splits into, at most `max_blocks`; the last is symbols.size().
std::vector<size_t> split_symbols(const std::vector<Lz77Symbol>& symbols, size_t max_blocks);

// Ends (exclusive) of the blocks of data[begin, end), in order; the last is
// `end`. `size` is the size of the whole input that `data` holds.
std::vector<size_t> split_master_block(const uint8_t* data, size_t size, size_t begin, size_t end);

struct ParsedBlock {
    size_t begin;
    size_t end;
    std::vector<Lz77Symbol> symbols;
};

// Joins neighbours of blocks[first, last) in place, left to right, when one
// Huffman code for both costs less than two; the merged ranges stay
// contiguous and in order. Returns the new `last`.
size_t merge_neighbour_blocks(std::vector<ParsedBlock>* blocks, size_t first, size_t last);

}  // namespace tolvar::deflate
