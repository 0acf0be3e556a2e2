// Converting 8-bit RGBA pixels to the rows of an output color mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/color_mode.h"

namespace tolvar {

// Writes `height` rows of ceil(width * bpp / 8) bytes (padded to whole
// bytes) in `mode` to `out`. Gray takes R (its top bits below 8 bits, times
// 257 for 16 bits), RGB takes R, G, B, gray+alpha R and A, palette the index
// of the exact RGBA value. Returns 0, or 82 when a pixel's color is not in
// the palette.
unsigned convert_rgba8_rows(uint8_t* out, const uint8_t* rgba, unsigned width, unsigned height,
                            const ColorMode& mode);

// Code for a pixel color missing from a given palette.
constexpr unsigned color_not_in_palette = 82;

}  // namespace tolvar
