// Reversing the PNG scanline filters (filter method 0).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// `in` holds `height` rows of (1 filter byte + row_bytes); the reconstructed
// rows (row_bytes each, no filter bytes) go to `out`. `out` may be `in`
// itself: the rows are then compacted towards the start of the buffer.
// `byte_width` is the distance to the "left" byte: max(1, bpp / 8).
// Returns 0, or 36 for a filter type above 4.
unsigned unfilter_rows(uint8_t* out, const uint8_t* in, size_t row_bytes, size_t height, size_t byte_width);

}  // namespace tolvar
