// Converting between the rows of a PNG color mode and 8-bit RGBA: decoded
// rows of any mode to RGBA, and RGBA pixels to the rows of an output mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/color_mode.h"

namespace tolvar {

// The sample at `index` of samples of `depth` bits (1, 2, 4 or 8) packed
// from the high bits of each byte.
unsigned packed_sample(const uint8_t* in, size_t index, unsigned depth);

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

// Writes `height` rows of ceil(width * bpp / 8) bytes (padded to whole
// bytes) in `mode` to `out`. Gray takes R (its top bits below 8 bits, times
// 257 for 16 bits), RGB takes R, G, B, gray+alpha R and A, palette the index
// of the exact RGBA value. Returns 0, or 82 when a pixel's color is not in
// the palette.
unsigned convert_rgba8_rows(uint8_t* out, const uint8_t* rgba, unsigned width, unsigned height,
                            const ColorMode& mode);

}  // namespace tolvar
