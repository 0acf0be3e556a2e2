// Converting decoded PNG rows of any color mode to 8-bit RGBA.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/color_mode.h"

namespace tolvar {

// `in` holds `height` rows of `row_bytes` (each padded to whole bytes) in
// `mode`; `out` receives width * height * 4 bytes. 16-bit samples give their
// high byte, gray below 8 bits is scaled to 0..255, palette indices past the
// palette give opaque black, and a defined key (compared at full precision)
// makes matching pixels transparent.
void convert_rows_to_rgba8(uint8_t* out, const uint8_t* in, size_t row_bytes, unsigned width, unsigned height,
                           const ColorMode& mode);

// True when every pixel of the palette rows `in` (same layout as above)
// names an entry of `mode`'s palette. A decoder that would otherwise have to
// make up a colour for the others refuses the file instead.
bool palette_indices_fit(const uint8_t* in, size_t row_bytes, unsigned width, unsigned height,
                         const ColorMode& mode);

}  // namespace tolvar
