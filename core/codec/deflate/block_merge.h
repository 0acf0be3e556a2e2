// Joins neighbouring parsed blocks when one Huffman code for both costs less
// than two: the split was judged on a quick parse, and after optimal parsing
// some splits no longer pay for their second header.
#pragma once

#include <cstddef>
#include <vector>

#include "core/codec/deflate/lz77_symbols.h"

namespace tolvar::deflate {

struct ParsedBlock {
    size_t begin;
    size_t end;
    std::vector<Lz77Symbol> symbols;
};

// Merges neighbours of blocks[first, last) in place, left to right; the
// merged ranges stay contiguous and in order. Returns the new `last`.
size_t merge_neighbour_blocks(std::vector<ParsedBlock>* blocks, size_t first, size_t last);

}  // namespace tolvar::deflate
