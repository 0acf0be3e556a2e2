// One parsed DEFLATE block as a sequence of literals and matches, and the
// symbol statistics derived from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/deflate_symbols.h"

namespace tolvar::deflate {

struct Lz77Symbol {
    uint16_t litlen;  // the literal byte, or the match length when dist != 0
    uint16_t dist;    // 0 for a literal
};

struct SymbolHistogram {
    uint32_t litlen[num_lit_len_symbols] = {};
    uint32_t dist[num_dist_symbols] = {};
};

// Counts the symbols of a block, end-of-block included.
SymbolHistogram count_symbols(const Lz77Symbol* symbols, size_t count);
void add_symbol(SymbolHistogram* histogram, const Lz77Symbol& symbol);
// Number of input bytes the symbols stand for.
size_t covered_bytes(const Lz77Symbol* symbols, size_t count);

}  // namespace tolvar::deflate
