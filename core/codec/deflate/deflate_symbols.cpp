/*
 * Splits match lengths and distances into a DEFLATE symbol plus extra bits. Lengths, which must be
 * 3 to 258, index a table built at compile time; distances are worked out from the bit width of
 * dist - 1.
 */
#include "core/codec/deflate/deflate_symbols.h"

#include <array>
#include <bit>

namespace tolvar::deflate {
namespace {

constexpr std::array<int, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

struct LengthTable {
    std::array<uint8_t, max_match + 1> index{};  // length -> index into length_base
    constexpr LengthTable() {
        for (int i = 0; i < 29; ++i) {
            const int top = i + 1 < 29 ? length_base[i + 1] : max_match + 1;
            for (int len = length_base[i]; len < top && len <= max_match; ++len) index[len] = uint8_t(i);
        }
        index[max_match] = 28;  // 258 has its own symbol rather than 227 + 31
    }
};
constexpr LengthTable length_table;

}  // namespace

int length_symbol(int length) {
    return 257 + length_table.index[length];
}
int length_extra_bits(int length) {
    return length_extra[length_table.index[length]];
}
int length_extra_value(int length) {
    return length - length_base[length_table.index[length]];
}
// Literals, end of block, 286 and 287 give 0, so any symbol of the alphabet may be passed.
int length_symbol_extra_bits(int symbol) {
    return symbol >= 257 && symbol <= 285 ? length_extra[symbol - 257] : 0;
}

// The top two bits of dist - 1 select the symbol, the rest are extra: distance 100 gives 99, 7
// bits wide, so 5.
int dist_extra_bits(int dist) {
    if (dist <= 4) return 0;
    return std::bit_width(unsigned(dist - 1)) - 2;
}
// For distance 100, 99 & 31 = 3, the offset from symbol 13's base of 97.
int dist_extra_value(int dist) {
    if (dist <= 4) return 0;
    const unsigned v = unsigned(dist - 1);
    return int(v & ((1u << (std::bit_width(v) - 2)) - 1u));
}
// Symbols pair up per bit count: 12 and 13 both give 5.
int dist_symbol_extra_bits(int symbol) {
    return symbol < 4 ? 0 : symbol / 2 - 1;
}

}  // namespace tolvar::deflate
