// The stages that look at transparency: alpha use, palette alpha, near
// opaque pixels made opaque, and whether alpha weighs in the statistics.
// Each works in place on the RGBA pixels and records what it finds in the
// job.
#pragma once

#include <cstdint>

#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// Palette files without tRNS: every pixel is opaque, whatever was decoded.
void force_opaque_palette(uint8_t* pixels, ImageFacts* facts);
void measure_alpha(const uint8_t* pixels, ImageFacts* facts);
void count_palette_alpha(const State& state, ImageFacts* facts);
// Nearly opaque pixels (alpha 251 to 254 only) composited onto white.
void flatten_near_opaque(uint8_t* pixels, const ImageFacts* facts);
void decide_alpha_in_stats(ImageJob* job);

}  // namespace tolvar
