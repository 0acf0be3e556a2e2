// Shrinking images to a size limit: the size rule, the treatment of
// transparent pixels, the Lanczos resampler, and the scaled JPEG decode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Smallest and largest size limit a resize accepts.
inline constexpr int min_resize_limit = 24;
inline constexpr int max_resize_limit = 4096;

// What a resize reads and updates: the image's size and layout, and the
// size limit it is asked for.
struct ResizeRequest {
    uint32_t width = 0;
    uint32_t height = 0;  // all frames of a stacked animation together
    uint32_t pixel_count = 0;
    uint8_t pixel_stride = 4;  // channels per pixel, 1 to 4
    uint16_t frame_count = 0;  // frames stacked top to bottom; 0 or 1: one image
    uint16_t resize = 0;       // the size limit of the longer side; 0: none
    // Fit into the preview box instead of `resize`: too tall, or only too
    // wide. The fitted limit is written to `resize`.
    uint8_t preview_fit_height = 0;
    uint8_t preview_fit_width = 0;
    // Alpha matters: hidden colours are bled before and faint alpha cleared
    // after resampling (RGBA only).
    uint8_t alpha_in_stats = 1;
};

// Resizes the pixel buffer in place so that its longer side (each frame's
// height for a stacked animation) meets the limit. Updates width, height and
// pixel_count; sets `resize` to 0 when nothing is done. Returns false only
// when memory runs out (the buffer is then unchanged).
bool resize_pixels(uint8_t* pixels, ResizeRequest& request);

// Gives fully transparent RGBA pixels the colours of their visible
// neighbours, so that resampling pulls no dark fringes into visible edges.
void bleed_transparent_colors(uint8_t* pixels, uint32_t width, uint32_t height);

// A JPEG about to be decoded with a resize pending: its header size, the
// size limit, and the decoder's scale (1, 2, 4 or 8).
struct JpegScalePlan {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t resize = 0;
    uint8_t scale_denom = 1;
};

// Chooses `scale_denom` (left as it is when no smaller scale still meets the
// limit); may cancel the resize by setting it to 0.
void plan_jpeg_scale(JpegScalePlan& plan);

// Separable three-lobe Lanczos resampling of a packed 8-bit image with 1 to
// 4 interleaved channels. `destination` may be `source`. Returns false when
// memory runs out.
bool resample(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination,
              uint32_t new_width, uint32_t new_height, unsigned channels);

}  // namespace tolvar
