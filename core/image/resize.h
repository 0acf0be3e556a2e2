// Shrinking images to a size limit: the size rule, the treatment of
// transparent pixels, the Lanczos resampler, and the scaled JPEG decode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// Smallest and largest size limit a resize accepts.
inline constexpr int min_resize_limit = 24;
inline constexpr int max_resize_limit = 4096;

// Resizes the job's pixel buffer in place so that its longer side (each
// frame's height for a stacked animation) meets the limit. Updates width,
// height and pixel_count; sets `resize` to 0 when nothing is done. Returns
// false only when memory runs out (the buffer is then unchanged).
bool resize_pixels(uint8_t* pixels, ImageJob* job);

// Gives fully transparent RGBA pixels the colours of their visible
// neighbours, so that resampling pulls no dark fringes into visible edges.
void bleed_transparent_colors(uint8_t* pixels, uint32_t width, uint32_t height);

// Chooses `scale_denom` for a JPEG (its header size in width and height)
// about to be decoded with a resize pending; may cancel the resize.
void plan_jpeg_scale(ImageJob* job);

// Separable three-lobe Lanczos resampling of a packed 8-bit image with 1 to
// 4 interleaved channels. `destination` may be `source`. Returns false when
// memory runs out.
bool resample(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination, uint32_t new_width,
              uint32_t new_height, unsigned channels);

}  // namespace tolvar
