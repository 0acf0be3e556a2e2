// The lossy true-colour reduction: channel values are nudged so that their
// difference from the Average-filter predictor is a multiple of a step chosen
// from the quality, with the rounding error diffused to later pixels.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// Step size of the reduction for the settled quality.
unsigned truecolor_step(const PngSettled& settled);

// The reduction alone, in place on the facts' 8-bit RGBA pixels.
void reduce_truecolor(uint8_t* pixels, const PngSettled& settled, const ImageFacts* facts);

// Colours for fully transparent pixels that follow their visible
// neighbours and fade towards black along transparent runs.
void spread_transparent_colors(uint8_t* pixels, const ImageFacts* facts);

}  // namespace tolvar

#include <vector>

namespace tolvar {

// Reduces the pixels and encodes them once (minimum-entropy filters, the lossy
// compressor rule) into `result`; returns the encoder's code.
unsigned encode_lossy_truecolor(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels,
                                const PngSettled& settled, ImageJob* job);

}  // namespace tolvar
