// The automatic choice between lossless, lossy true-colour and lossy
// palette encoding, made from what the analysis stages recorded in the job.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// The mode (lossless, lossy true-colour or lossy palette) the score of the
// image's evidence picks. Automatic mode only; `resized`: the resize asked
// for was done.
PngMode choose_png_mode(const uint8_t* pixels, bool resized, ImageJob* job);

}  // namespace tolvar
