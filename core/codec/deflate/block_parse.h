// Parses one block of the optimal compressor by the options' rules: optimal
// parsing for long blocks, greedy for short ones, and the greedy check for
// parses with few symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/lz77_symbols.h"
#include "core/codec/deflate/optimal_options.h"

namespace tolvar::deflate {

// Parses data[begin, end) of a `size`-byte input into `out`.
void parse_block(const uint8_t* data, size_t size, size_t begin, size_t end, const OptimalOptions& options,
                 std::vector<Lz77Symbol>* out);

// Match-finder search depth of the optimal parser.
int optimal_search_depth(const OptimalOptions& options);

}  // namespace tolvar::deflate
