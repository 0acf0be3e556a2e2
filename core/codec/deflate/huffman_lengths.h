// Length-limited Huffman code construction and canonical code assignment.
#pragma once

#include <cstdint>

namespace tolvar::deflate {

// Optimal code lengths of at most `max_length` bits for `count` symbols with
// the given frequencies (boundary package-merge). Symbols of frequency 0 get
// length 0. When fewer than two symbols are used, two symbols get length 1 so
// that every decoder sees a complete code. Returns false only when the limit
// cannot hold the used symbols (2^max_length < used).
bool length_limited_code_lengths(const uint32_t* freqs, int count, int max_length, uint8_t* lengths);

// Canonical codes for the lengths, bit-reversed so that they can be written
// least-significant bit first.
void canonical_codes(const uint8_t* lengths, int count, uint16_t* codes);

}  // namespace tolvar::deflate
