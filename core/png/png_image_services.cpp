/*
 * Runs the colour conversion through a temporary descriptor, so keep_iccp is the one job field
 * written back here.
 */
#include "core/png/png_image_services.h"

#include "core/image/srgb.h"

namespace tolvar {

void convert_job_pixels_to_srgb(const std::vector<uint8_t>& file, uint8_t* pixels, ImageJob* job) {
    ProfiledPixels image{.pixel_count = job->pixel_count, .pixel_stride = 4, .keep_iccp = job->keep_iccp};
    convert_png_to_srgb(file, pixels, image);
    job->keep_iccp = image.keep_iccp;
}

}  // namespace tolvar
