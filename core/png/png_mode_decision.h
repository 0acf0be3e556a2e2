// The automatic choice between lossless, lossy true-colour and lossy
// palette encoding, made from what the analysis stages recorded in the job.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// Sets `png_mode` (lossless, lossy true-colour or lossy palette) from the
// score of the image's evidence. Automatic mode only.
void choose_png_mode(const uint8_t* pixels, ImageJob* job);

}  // namespace tolvar
