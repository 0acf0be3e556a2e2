#include "core/png/png_image_services.h"

#include "core/image/resize.h"
#include "core/image/srgb.h"

namespace tolvar {

bool resize_job_pixels(uint8_t* pixels, ImageJob* job) {
    ResizeRequest request{
        .width = job->width,
        .height = job->height,
        .pixel_count = job->pixel_count,
        .pixel_stride = job->pixel_stride,
        .frame_count = job->frame_count,
        .resize = job->resize,
        .preview_fit_height = job->preview_fit_height,
        .preview_fit_width = job->preview_fit_width,
        .alpha_in_stats = job->alpha_in_stats,
    };
    const bool done = resize_pixels(pixels, request);
    job->width = request.width;
    job->height = request.height;
    job->pixel_count = request.pixel_count;
    job->resize = request.resize;
    return done;
}

void convert_job_pixels_to_srgb(const std::string& path, uint8_t* pixels, ImageJob* job) {
    ProfiledPixels image{.pixel_count = job->pixel_count, .pixel_stride = 4, .keep_iccp = job->keep_iccp};
    convert_png_to_srgb(path, pixels, image);
    job->keep_iccp = image.keep_iccp;
}

}  // namespace tolvar
