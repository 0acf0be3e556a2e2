// Choosing and applying the scanline filter of every row of an image.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/color_mode.h"
#include "core/codec/encoder_settings.h"

namespace tolvar {

// Highest filter strategy number (see filter_image).
constexpr unsigned max_filter_strategy = 13;

// Filters `height` rows of ceil(width * bpp / 8) bytes each (`rows`, padded
// to whole bytes) in `mode`, appending for every row its filter type byte
// and its filtered bytes to `out`. The strategy is settings.filter_strategy:
//   0-4   that filter type on every row
//   5     each candidate row compressed alone, zlib level 9, filtered strategy
//   6     settings.predefined_filters, one type per row
//   7     minimum sum of absolute values
//   8     minimum entropy
//   9     each candidate alone, level 1, run-length strategy
//   10-12 candidates measured inside one running stream (level 9 filtered;
//         level 1 run-length; level 1 run-length with a short search)
//   13    each candidate alone, level 1, run-length, short search
// With settings.clean_transparent, 8-bit RGBA rows without a key and the
// strategies 5 and 7-13, fully transparent pixels take the color that their
// row's filter predicts best; `full_cleaning` adds the Sub and Paeth rules.
// Returns 0, 88 (unknown strategy), 31 (bad mode) or 83 (out of memory).
unsigned filter_image(std::vector<uint8_t>& out, const uint8_t* rows, unsigned width, unsigned height,
                      const ColorMode& mode, const EncoderSettings& settings, bool full_cleaning);

}  // namespace tolvar
