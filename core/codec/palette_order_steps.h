// The ordering methods behind order_palette, one file each.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/color_mode.h"
#include "core/codec/palette_order.h"

namespace tolvar {

// The color chains: greedy chains over the palette, permuted in place.
void order_by_color_chain(ColorMode* palette, PaletteMethod order, uint64_t pixel_count);

// The neighbour methods: orders the palette by how often its colors touch each other
// in `rgba`. May rewrite entry 0 and fully transparent pixels (see the .cpp).
void order_by_neighbour_count(ColorMode* palette, PaletteMethod order, uint8_t* rgba, unsigned width,
                              unsigned height);

}  // namespace tolvar
