#include "core/image/job_image_services.h"

#include "core/image/resize.h"

namespace tolvar {

bool resize_job_pixels(uint8_t* pixels, ImageJob* job) {
    ResizeRequest request{
        .width = job->width,
        .height = job->height,
        .pixel_count = job->pixel_count,
        .pixel_stride = job->pixel_stride,
        .frame_count = job->frame_count,
        .resize = job->options.resize,
        .preview_fit_height = job->preview_fit_height,
        .preview_fit_width = job->preview_fit_width,
        .alpha_in_stats = job->alpha_in_stats,
    };
    const bool done = resize_pixels(pixels, request);
    job->width = request.width;
    job->height = request.height;
    job->pixel_count = request.pixel_count;
    job->options.resize = request.resize;
    return done;
}

void plan_job_scale(ImageJob* job) {
    JpegScalePlan plan{.width = job->width,
                       .height = job->height,
                       .resize = job->options.resize,
                       .scale_denom = job->scale_denom};
    plan_jpeg_scale(plan);
    job->options.resize = plan.resize;
    job->scale_denom = plan.scale_denom;
}

}  // namespace tolvar
