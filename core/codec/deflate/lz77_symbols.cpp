/*
 * Turns parsed literals and matches into Huffman symbol counts and input lengths.
 */
#include "core/codec/deflate/lz77_symbols.h"

namespace tolvar::deflate {

void add_symbol(SymbolHistogram* histogram, const Lz77Symbol& symbol) {
    if (symbol.dist == 0) {
        ++histogram->litlen[symbol.litlen];
    } else {
        ++histogram->litlen[length_symbol(symbol.litlen)];
        ++histogram->dist[dist_symbol(symbol.dist)];
    }
}

SymbolHistogram count_symbols(const Lz77Symbol* symbols, size_t count) {
    SymbolHistogram histogram;
    for (size_t i = 0; i < count; ++i) add_symbol(&histogram, symbols[i]);
    // No Lz77Symbol stands for the block's end, so even an empty block counts one here.
    histogram.litlen[end_of_block] = 1;
    return histogram;
}

size_t covered_bytes(const Lz77Symbol* symbols, size_t count) {
    size_t bytes = 0;
    // A literal's litlen is its byte value: literal 65 plus a 10-byte match covers 11.
    for (size_t i = 0; i < count; ++i) bytes += symbols[i].dist == 0 ? 1 : symbols[i].litlen;
    return bytes;
}

}  // namespace tolvar::deflate
