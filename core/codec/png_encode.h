// Encoding 8-bit RGBA pixels as a complete PNG file.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/palette_order.h"
#include "core/codec/png_state.h"

namespace tolvar {

// Encodes width x height pixels (at least width * height * 4 bytes of RGBA)
// and appends the PNG to `out`. With settings.auto_color the output mode is
// chosen from the pixels (a palette ordered by `order` when the colors
// allow); otherwise state.png_info.color is used as given. The chosen mode
// is left in state.png_info.encoded_color / encoded_color_type. Returns a
// codec code, also left in state.status; on failure `out` is unchanged.
unsigned encode_png_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& pixels, unsigned width,
                          unsigned height, State& state, PaletteOrder order);

}  // namespace tolvar
