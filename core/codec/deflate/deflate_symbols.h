// The fixed alphabets of the DEFLATE format: how match lengths and
// distances map onto symbols and extra bits.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace tolvar::deflate {

inline constexpr int num_lit_len_symbols = 288;  // 0-255 literals, 256 end of block, 257-287 lengths
inline constexpr int num_dist_symbols = 32;      // 30 used, 2 reserved
inline constexpr int end_of_block = 256;
inline constexpr int min_match_length = 3;
inline constexpr int max_match = 258;
inline constexpr int window_size = 32768;
inline constexpr int max_code_length = 15;  // longest Huffman code the format allows
inline constexpr int max_code_length_code_length = 7;

// Code lengths of the fixed code: literal/length symbols, then every
// distance symbol.
inline constexpr int fixed_lit_len_length(int symbol) {
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
inline constexpr int fixed_dist_length = 5;
// The order in which a dynamic header sends the code-length code's lengths.
inline constexpr std::array<int, 19> code_length_order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Symbol 257..285 for a match length of 3..258.
int length_symbol(int length);
int length_extra_bits(int length);
int length_extra_value(int length);
// Extra bits carried by a length symbol (257..285).
int length_symbol_extra_bits(int symbol);

// Symbol 0..29 for a distance of 1..32768 (inline: the optimal parser's
// innermost loop prices a distance at every step).
inline int dist_symbol(int dist) {
    if (dist <= 4) return dist - 1;
    const unsigned v = unsigned(dist - 1);
    const int top = std::bit_width(v) - 1;  // index of the highest set bit, >= 2
    return 2 * top + int((v >> (top - 1)) & 1u);
}
int dist_extra_bits(int dist);
int dist_extra_value(int dist);
int dist_symbol_extra_bits(int symbol);

}  // namespace tolvar::deflate
