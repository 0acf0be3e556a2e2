// Optimal parsing of one block repeated under an adaptive cost model: each
// round prices symbols by the statistics of the previous round's parse
// (shaken when the rounds stall, ended when several in a row bring no gain),
// then a few rounds price them by the best parse's own Huffman code; the
// parse with the smallest real block size is kept. Each round is a shortest
// path through the block under fixed symbol costs.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/deflate/lz77_symbols.h"
#include "core/codec/deflate/match_cache.h"
#include "core/codec/deflate/symbol_costs.h"

namespace tolvar::deflate {

// Parses cache.begin..cache.end into `out` (replacing its contents) and
// returns the estimated size of the block in bits. The first round prices
// symbols by the statistics of a greedy parse.
uint64_t iterated_parse(const uint8_t* data, MatchCache* cache, int iterations, std::vector<Lz77Symbol>* out);

// Size in bits of the cheaper Huffman block (dynamic or fixed) for symbols.
uint64_t estimated_block_bits(const Lz77Symbol* symbols, size_t count);
// The same with the quick dynamic-block estimate.
uint64_t quick_block_bits(const Lz77Symbol* symbols, size_t count);

// Working memory of the shortest-path rounds, kept between them so that
// they do not reallocate.
struct ShortestPathScratch {
    std::vector<float> cost;
    // How each position was reached: length in the low 16 bits, distance in
    // the high 16 (length 1 with distance 0 = literal).
    std::vector<uint32_t> step;
};

// One round: the cheapest sequence of literals and matches through
// cache.begin..cache.end under `costs`, into `out`.
void shortest_path_parse(const uint8_t* data, MatchCache* cache, const SymbolCosts& costs,
                         ShortestPathScratch* scratch, std::vector<Lz77Symbol>* out);

}  // namespace tolvar::deflate
