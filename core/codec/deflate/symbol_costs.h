// Bit costs of literals, lengths and distances under a statistics model,
// as the optimal parser uses them.
#pragma once

#include <cstdint>

#include "core/codec/deflate/deflate_symbols.h"

namespace tolvar::deflate {

// Symbol frequencies, fractional so that rounds can be blended.
struct SymbolStats {
    double litlen[num_lit_len_symbols] = {};
    double dist[num_dist_symbols] = {};
};

struct SymbolCosts {
    float literal[256];
    float length[max_match + 1];             // symbol and extra bits of each length
    float dist_by_symbol[num_dist_symbols];  // symbol and extra bits of each distance symbol

    float dist(int d) const { return dist_by_symbol[dist_symbol(d)]; }
};

// Costs of an entropy coder matched to `stats`: -log2 of each symbol's share.
void costs_from_stats(const SymbolStats& stats, SymbolCosts* costs);
// Costs of a Huffman code given by its code lengths: exactly the bits a
// block written with that code spends on each symbol. Symbols the code leaves
// out (length 0) are priced at `unused_bits`.
void costs_from_code_lengths(const uint8_t* litlen_lengths, const uint8_t* dist_lengths, double unused_bits,
                             SymbolCosts* costs);

}  // namespace tolvar::deflate
