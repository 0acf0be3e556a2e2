// Rewriting the hidden color of fully transparent RGBA pixels so that the
// row filters predict them well. Only pixels with alpha 0 change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Cleans one 8-bit RGBA row of `width` pixels in place for filter `type`.
// `above` is the previous row as finally stored, or null for the first row.
// `full` adds the rules for Sub and Paeth (used for gray+alpha output).
void clean_transparent_row(uint8_t* row, const uint8_t* above, size_t width, unsigned type, bool full);

}  // namespace tolvar
