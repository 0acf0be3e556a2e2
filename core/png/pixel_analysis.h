// Measuring a decoded RGBA image and preparing it for encoding: alpha use,
// gray test, colour count, neighbour statistics, small invisible pixel
// changes, and the automatic choice between lossless and lossy encoding.
// Every stage works in place on the pixels and records what it finds in the
// job.
#pragma once

#include <cstdint>

#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// Palette files without tRNS: every pixel is opaque, whatever was decoded.
void force_opaque_palette(uint8_t* pixels, ImageJob* job);
void measure_alpha(const uint8_t* pixels, ImageJob* job);
void count_palette_alpha(const State& state, ImageJob* job);
// Nearly opaque pixels (alpha 251 to 254 only) composited onto white.
void flatten_near_opaque(uint8_t* pixels, const ImageJob* job);
void detect_gray(const uint8_t* pixels, ImageJob* job);
void count_colors(const uint8_t* pixels, ImageJob* job);
void choose_color_type(const uint8_t* pixels, const State& state, unsigned header_color_type, ImageJob* job);
void measure_neighbours(const uint8_t* pixels, ImageJob* job);
void snap_black_white(uint8_t* pixels, const ImageJob* job);
void decide_alpha_in_stats(ImageJob* job);
void settle_profile_flags(ImageJob* job);
void probe_smoothness(const uint8_t* pixels, ImageJob* job);
void choose_png_mode(const uint8_t* pixels, ImageJob* job);

}  // namespace tolvar
