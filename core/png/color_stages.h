// The stages that look at the colours: gray test, colour count, colour
// type, near black and white snapped, and the colour profile flags.
#pragma once

#include <cstdint>

#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

void detect_gray(const uint8_t* pixels, ImageJob* job);
void count_colors(const uint8_t* pixels, ImageFacts* facts);
void choose_color_type(const uint8_t* pixels, const State& state, unsigned header_color_type, ImageJob* job);
void snap_black_white(uint8_t* pixels, const ImageFacts* facts);
// Whether the iCCP profile is kept, applied or dropped; returns whether the
// colours still go to sRGB (`to_srgb` is what was asked).
uint8_t settle_profile_flags(uint8_t to_srgb, ImageJob* job);

}  // namespace tolvar
