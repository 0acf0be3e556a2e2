/*
 * Moves image facts into a ResizeRequest, runs resize_pixels on it, and brings the new sizes and
 * limit back.
 */
#include "core/image/job_image_services.h"

#include "core/image/resize.h"

namespace tolvar {

bool resize_fact_pixels(uint8_t* pixels, uint16_t* resize, ImageFacts* facts) {
    ResizeRequest request{
        .width = facts->width,
        .height = facts->height,
        .pixel_count = facts->pixel_count,
        .pixel_stride = facts->pixel_stride,
        .frame_count = facts->frame_count,
        .resize = *resize,
        .preview_fit_height = facts->preview_fit_height,
        .preview_fit_width = facts->preview_fit_width,
        .alpha_in_stats = facts->alpha_in_stats,
    };
    const bool done = resize_pixels(pixels, request);
    // Copied back on failure too: resize_pixels changes the sizes only after its last slice
    // succeeds, so they are then still the old ones.
    facts->width = request.width;
    facts->height = request.height;
    facts->pixel_count = request.pixel_count;
    *resize = request.resize;
    return done;
}

}  // namespace tolvar
