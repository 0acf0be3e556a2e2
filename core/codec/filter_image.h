// Choosing and applying the scanline filter of every row of an image.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/color_mode.h"
#include "core/codec/encoder_settings.h"

namespace tolvar {

// Filters `height` rows of ceil(width * bpp / 8) bytes each (`rows`, padded
// to whole bytes) in `mode`, appending for every row its filter type byte
// and its filtered bytes to `out`, by the FilterStrategy numbered
// settings.filter_strategy. With settings.clean_transparent, 8-bit RGBA rows
// without a key and the strategies that measure rows (rows_deflated_alone
// and min_sum onwards), fully transparent pixels take the color that their
// row's filter predicts best; `full_cleaning` adds the Sub and Paeth rules.
// Returns 0, 88 (unknown strategy), 31 (bad mode) or 83 (out of memory).
unsigned filter_image(std::vector<uint8_t>& out, const uint8_t* rows, unsigned width, unsigned height,
                      const ColorMode& mode, const EncoderSettings& settings, bool full_cleaning);

}  // namespace tolvar
