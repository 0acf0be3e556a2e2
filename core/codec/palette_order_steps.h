// The ordering methods behind order_palette, one file each.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/color_mode.h"

namespace tolvar {

// Orders 6-10: greedy chains over the palette, permuted in place.
void order_by_color_chain(ColorMode* palette, unsigned order, uint64_t pixel_count);

// Orders 11-13: orders the palette by how often its colors touch each other
// in `rgba`. May rewrite entry 0 and fully transparent pixels (see the .cpp).
void order_by_neighbour_count(ColorMode* palette, unsigned order, uint8_t* rgba, unsigned width,
                              unsigned height);

}  // namespace tolvar
