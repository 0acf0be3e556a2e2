// The PNG scanline filters (filter method 0): the Paeth predictor, applying
// one filter type to one row, and reversing the filters of whole rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

constexpr unsigned filter_types = 5;  // None, Sub, Up, Average, Paeth

inline uint8_t paeth_predictor(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int s = a + b - 2 * c;
    const int pc = s < 0 ? -s : s;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Writes the `n` filtered bytes of `row` (without the filter type byte) to
// `out`. `prev` is the row above as stored (all zeros for the first row);
// `bw` the distance to the "left" byte. `type` must be 0..4.
void filter_row(uint8_t* out, const uint8_t* row, const uint8_t* prev, unsigned type, size_t n, size_t bw);

// `in` holds `height` rows of (1 filter byte + row_bytes); the reconstructed
// rows (row_bytes each, no filter bytes) go to `out`. `out` may be `in`
// itself: the rows are then compacted towards the start of the buffer.
// `byte_width` is the distance to the "left" byte: max(1, bpp / 8).
// Returns 0, or 36 for a filter type above 4.
unsigned unfilter_rows(uint8_t* out, const uint8_t* in, size_t row_bytes, size_t height, size_t byte_width);

}  // namespace tolvar
