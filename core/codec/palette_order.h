// Ordering the palette that the encoder builds: the same colors in another
// order compress to a different size, so the search tries several orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/color_mode.h"

namespace tolvar {

struct PaletteOrder {
    unsigned priority = 0;      // 0: keys from luma and chroma (the only one supported)
    unsigned direction = 0;     // 0: start from / sort by the lowest key, 1: the highest
    unsigned transparency = 0;  // 0: translucent entries before opaque ones; 2: no grouping
    unsigned order = 0;         // ordering method 0..13, see order_palette
};

// Sets the members that a numbered preset names and leaves the others.
void apply_palette_preset(PaletteOrder* order, unsigned preset);

// Reorders `palette` (entries in order of first appearance in `rgba`):
//   0     first-appearance order
//   1     sorted by (opaque flag, Y, U, V, alpha, index); direction 1 sorts
//         Y, U, V descending
//   2     nearest-color chain from the first entry
//   3, 4  nearest-color chain from the lowest or highest key
//   5     translucent entries first, each group in first-appearance order
//   6-10  greedy chains scored on the colors themselves
//   11-13 neighbour-count ordering (both directions, vertical, horizontal)
// Orders 11-13 may change the hidden color of fully transparent pixels, so
// they work on `rgba`, which the caller passes as its own copy.
void order_palette(ColorMode* palette, const PaletteOrder& order, uint8_t* rgba, unsigned width,
                   unsigned height);

}  // namespace tolvar
