// Decoding a whole PNG file held in memory into pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/png_state.h"

namespace tolvar {

// The most pixels (width * height) an image may have.
constexpr uint64_t max_image_pixels = 268435455;

// Decodes `in` and appends the pixels in state.raw_mode (8-bit RGBA unless
// changed) to `out`. Width and height are written as soon as the header is
// read, even when a later step fails. Returns a codec code, also left in
// state.status; on failure `out` keeps its contents.
unsigned decode_png_bytes(std::vector<uint8_t>& out, unsigned* width, unsigned* height, State& state,
                          const std::vector<uint8_t>& in);

}  // namespace tolvar
