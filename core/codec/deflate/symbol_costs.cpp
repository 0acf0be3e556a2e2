/*
 * Turns symbol statistics or finished Huffman code lengths into the bit prices that the
 * shortest-path parse adds up. Both entry points first build bits per symbol in double precision;
 * `fill` then adds the extra bits and narrows to float, so the parser reads either kind of price
 * from the same layout.
 */
#include "core/codec/deflate/symbol_costs.h"

#include <cmath>

namespace tolvar::deflate {
namespace {

// An unseen symbol is priced as if seen once: cheap enough for the parser to
// try it when it saves bits elsewhere, dear enough not to flood the block.
constexpr double unseen_count = 1.0;

// Counts of 4, 2 and 2 total 8 and cost 3 - 2 = 1, 2 and 2 bits; an unseen symbol costs 3 - 0 = 3.
// Without any counts the total becomes 1 and each price 0, which avoids the log of zero.
template <int N>
void symbol_bits(const double* counts, double* bits) {
    double total = 0.0;
    for (int i = 0; i < N; ++i) total += counts[i];
    if (total <= 0.0) total = 1.0;
    const double log_total = std::log2(total);
    for (int i = 0; i < N; ++i) bits[i] = log_total - std::log2(counts[i] > 0.0 ? counts[i] : unseen_count);
}

void fill(const double* litlen_bits, const double* dist_bits, SymbolCosts* costs) {
    for (int i = 0; i < 256; ++i) costs->literal[i] = float(litlen_bits[i]);
    costs->length[0] = costs->length[1] = costs->length[2] = 0.0f;
    for (int len = min_match_length; len <= max_match; ++len) {
        costs->length[len] = float(litlen_bits[length_symbol(len)] + length_extra_bits(len));
    }
    for (int s = 0; s < num_dist_symbols; ++s)
        costs->dist_by_symbol[s] = float(dist_bits[s] + dist_symbol_extra_bits(s));
}

}  // namespace

void costs_from_stats(const SymbolStats& stats, SymbolCosts* costs) {
    double litlen_bits[num_lit_len_symbols];
    double dist_bits[num_dist_symbols];
    symbol_bits<num_lit_len_symbols>(stats.litlen, litlen_bits);
    symbol_bits<30>(stats.dist, dist_bits);
    // Symbols 30 and 31 stay out of the total, so counts there cannot shift the other prices.
    dist_bits[30] = dist_bits[31] = 0.0;
    fill(litlen_bits, dist_bits, costs);
}

void costs_from_code_lengths(const uint8_t* litlen_lengths, const uint8_t* dist_lengths, double unused_bits,
                             SymbolCosts* costs) {
    double litlen_bits[num_lit_len_symbols];
    double dist_bits[num_dist_symbols];
    for (int i = 0; i < num_lit_len_symbols; ++i)
        litlen_bits[i] = litlen_lengths[i] != 0 ? double(litlen_lengths[i]) : unused_bits;
    for (int i = 0; i < num_dist_symbols; ++i)
        dist_bits[i] = dist_lengths[i] != 0 ? double(dist_lengths[i]) : unused_bits;
    fill(litlen_bits, dist_bits, costs);
}

}  // namespace tolvar::deflate
