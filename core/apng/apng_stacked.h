// The stacked intermediate image: all frames one below the
// other as one tall 8-bit RGBA PNG, and the split of the processed tall
// image back into frames. The intermediate stays in memory as encoded
// bytes (the engine's own PNG codec writes and reads it), so no temporary
// file is made.
#pragma once

#include <cstdint>
#include <vector>

#include "core/apng/apng_frames.h"
#include "core/apng/apng_model.h"
#include "core/job/job.h"

namespace tolvar {

// Encodes the frames stacked (8-bit RGBA, filter None, the fastest
// compressor: the file is only decoded again) into `png`; sets the job's
// width, height and pixel_count to the tall image. False when the frames
// do not fit one PNG or the encoder fails.
// A default image outside the animation goes first, as one more frame.
bool write_stacked_png(std::vector<uint8_t>& png, const ApngFrames& frames, ImageJob* job);

// Reads the processed tall PNG and fills the model with `frame_count`
// frames of its width and colour type (palette indices and samples one
// byte each, 16-bit samples cut to their high byte); delays come from
// `loaded`. Returns 0, or 1 when refused (the height is not a multiple of
// the frame count, or the PNG does not read). With a default image in `loaded`, the first
// stacked frame becomes the model's default image.
int split_frames(const std::vector<uint8_t>& png, size_t frame_count, uint32_t source_height,
                 const ApngFrames& loaded, AnimationModel* model);

}  // namespace tolvar
