// Palette quantization for the lossy palette mode: chooses at most
// `max_colors` colours among those that occur in the image (never averaging
// colours) and maps every pixel to its nearest choice, without dithering.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// Quantizes 8-bit RGBA pixels. Returns, in counting-only form, the number
// of palette colours chosen; otherwise the palette length in bytes (4 per
// colour), with `indices` holding one byte per pixel and `palette` the
// unweighted R, G, B, A of each chosen colour (room for 1024 bytes).
// `quality` is 0..100, `hue_weighting` 0..2.
uint32_t quantize_palette(const uint8_t* pixels, uint8_t* indices, uint8_t* palette, uint32_t width,
                          uint32_t height, uint32_t max_colors, unsigned quality, unsigned hue_weighting,
                          bool low_quality, bool counting_only);

// How many colours a quantization at quality 90 would keep (used by the
// lossless/lossy decision).
uint32_t trial_palette_count(const uint8_t* pixels, const ImageFacts* facts);

// The colour limit of the lossy palette mode: lowered for resized images
// (resizing blends new colours in) from the image's colour count and quality.
uint16_t lossy_palette_limit(const PngSettled& settled, const ImageFacts* facts);

}  // namespace tolvar
