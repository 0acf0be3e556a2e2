// Huffman codes of a block: length-limited code lengths, their canonical
// codes, and the count smoothing that makes a dynamic header cheaper.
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

// Reshapes symbol counts so that neighbouring symbols of similar frequency
// get equal code lengths. Runs of equal lengths are cheap in a dynamic
// block's code-length header, so a block may shrink overall even though its
// data grows a little. Each stretch of counts that stay within `tolerance`
// (relative to the stretch's mean) becomes the stretch's mean. Used symbols
// stay used; unused ones inside a stretch join it when `fill_gaps` (a code
// for a symbol that never occurs can be cheaper than breaking a run in the
// header), else they end the stretch.
void smooth_counts_for_runs(uint32_t* counts, int size, double tolerance, bool fill_gaps);

}  // namespace tolvar::deflate
