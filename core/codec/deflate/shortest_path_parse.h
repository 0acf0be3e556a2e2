// One round of optimal parsing: the cheapest sequence of literals and
// matches through a block under fixed symbol costs.
#pragma once

#include <vector>

#include "core/codec/deflate/lz77_symbols.h"
#include "core/codec/deflate/match_cache.h"
#include "core/codec/deflate/symbol_costs.h"

namespace tolvar::deflate {

// Working memory kept between rounds so that they do not reallocate.
struct ShortestPathScratch {
    std::vector<float> cost;
    // How each position was reached: length in the low 16 bits, distance in
    // the high 16 (length 1 with distance 0 = literal).
    std::vector<uint32_t> step;
};

void shortest_path_parse(const uint8_t* data, MatchCache* cache, const SymbolCosts& costs,
                         ShortestPathScratch* scratch, std::vector<Lz77Symbol>* out);

}  // namespace tolvar::deflate
