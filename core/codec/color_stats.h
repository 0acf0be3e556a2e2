// Facts about the colors of an 8-bit RGBA image that decide the encoder's
// output color mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/color_mode.h"

namespace tolvar {

struct ColorStats {
    bool colored = false;  // some pixel has R != G or G != B
    bool key = false;      // all fully transparent pixels share one color no opaque pixel has
    unsigned key_r = 0, key_g = 0, key_b = 0;
    bool alpha = false;                   // the transparency needs an alpha channel
    unsigned color_count = 0;             // distinct RGBA values, counted up to 257
    uint8_t stats_palette[256 * 4] = {};  // the first 256 distinct values in order of first appearance
    unsigned bits = 1;                    // bit depth a gray image needs; 8 once colored or with alpha
};

// Above this many distinct colors no palette is possible, so counting stops.
constexpr unsigned color_count_limit = 257;

// One scan in row order; it ends early once the image is known to be
// colored, to have alpha and to have more than 256 colors.
void gather_color_stats(ColorStats* stats, const uint8_t* rgba, size_t pixel_count);

// The smallest mode without a palette that holds the image: gray or RGB,
// with alpha when the transparency needs it, at the bit depth the stats
// found, with the key colour when one stands for the transparency.
ColorMode plain_color_mode(const ColorStats& stats);

}  // namespace tolvar
