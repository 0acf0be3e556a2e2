// Applying one PNG scanline filter type (filter method 0) to one row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

constexpr unsigned filter_types = 5;  // None, Sub, Up, Average, Paeth

// Writes the `n` filtered bytes of `row` (without the filter type byte) to
// `out`. `prev` is the row above as stored (all zeros for the first row);
// `bw` the distance to the "left" byte. `type` must be 0..4.
void filter_row(uint8_t* out, const uint8_t* row, const uint8_t* prev, unsigned type, size_t n, size_t bw);

}  // namespace tolvar
