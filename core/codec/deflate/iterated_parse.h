// Optimal parsing of one block repeated under an adaptive cost model: each
// round prices symbols by the statistics of the previous round's parse
// (shaken when the rounds stall, ended when several in a row bring no gain),
// then a few rounds price them by the best
// parse's own Huffman code; the parse with the smallest real block size is
// kept.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/deflate/lz77_symbols.h"
#include "core/codec/deflate/match_cache.h"

namespace tolvar::deflate {

// Parses cache.begin..cache.end into `out` (replacing its contents) and
// returns the estimated size of the block in bits. The first round prices
// symbols by the statistics of a greedy parse.
uint64_t iterated_parse(const uint8_t* data, MatchCache* cache, int iterations, std::vector<Lz77Symbol>* out);

// Size in bits of the cheaper Huffman block (dynamic or fixed) for symbols.
uint64_t estimated_block_bits(const Lz77Symbol* symbols, size_t count);
// The same with the quick dynamic-block estimate.
uint64_t quick_block_bits(const Lz77Symbol* symbols, size_t count);

}  // namespace tolvar::deflate
