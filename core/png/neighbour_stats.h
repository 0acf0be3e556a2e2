// Statistics over neighbouring pixels: how smooth, busy, saturated and
// black-and-white an image is, and a thumbnail test for smooth photographs.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// `automatic`: the automatic mode, whose clean-ups count smooth pairs too.
void measure_neighbours(const uint8_t* pixels, bool automatic, ImageJob* job);
void probe_smoothness(const uint8_t* pixels, ImageFacts* facts);

}  // namespace tolvar
