// The two highest levels on small images. The search settles colour type,
// palette order and row filters on fast trials; on a file of a few hundred
// bytes the choice they make can be tens of bytes off, and the colour forms
// the encoder's own rules pass over (a palette for a handful of pixels, gray
// at a deeper bit depth, an alpha channel instead of a key) may win. Here
// every colour form the result's pixels allow, with every row filter
// strategy, is ranked by a quick compressor, and the best few are encoded
// with the strongest one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/job/job.h"

namespace tolvar {

// Whether the job is one the refinement runs on: level 3 or 4 and an image
// small enough for its trials to pay.
bool refines_small_result(const ImageJob* job);

// Replaces `result` (a complete PNG of the job's image) by the smallest
// encoding the trials find, when it is strictly smaller; the pixels stay
// those of `result` (fully transparent ones may take another hidden colour
// unless the options keep hidden colours). A trial that fails only loses.
void refine_small_result(std::vector<uint8_t>& result, ImageJob* job);

}  // namespace tolvar
