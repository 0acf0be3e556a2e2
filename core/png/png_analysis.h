// The analysis of a decoded PNG image before it is encoded: alpha and colour
// facts, gray detection, the colour type, neighbour statistics, the
// automatic mode's pixel clean-ups and choice of mode, resize and sRGB.
#pragma once

#include <string>
#include <vector>

#include "core/codec/png_state.h"
#include "core/job/job.h"

namespace tolvar {

// Measures `pixels` (the job's RGBA image, decoded with `state` from a file
// whose IHDR colour type is `header_type`) into the job's facts, and may
// change or resize them as the job's mode and options ask. A failed resize
// sets the job's status.
void analyse_png_pixels(std::vector<uint8_t>& pixels, const State& state, unsigned header_type,
                        const std::string& path, ImageJob* job);

}  // namespace tolvar
