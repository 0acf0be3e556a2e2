#include "core/jpg/plan_jpeg.h"

#include "core/job/status_codes.h"

namespace tolvar {

void plan_jpeg(ImageJob* job) {
    if (job->options.strip_mode == 0) {
        job->options.to_srgb = 0;
        job->options.rotate = 0;
    }
    if (job->options.strip_mode != 0 && job->options.to_srgb) job->options.rotate = 0;

    const bool four_components = job->pixel_stride == 4;
    if (four_components) {
        // CMYK or YCCK: only a colour conversion with a profile may change
        // the pixels; without one the file is transcoded or left alone.
        if (job->options.strip_mode == 0) {
            job->options.png_mode = 1;
        } else if (job->options.to_srgb && job->has_iccp) {
            // the lossy road converts the colours
        } else if (job->options.strip_mode == 2) {
            job->status = pipeline_status::four_components_strip;
            return;
        } else {
            job->options.png_mode = 1;
        }
        job->is_gray = 0;
        if (!job->has_iccp) job->keep_iccp = 0;
    }

    const bool gray = !four_components && job->is_gray;
    if (gray) {
        job->options.to_srgb = 0;
        job->has_iccp = 0;
        job->keep_iccp = 0;
    } else if (job->pixel_stride == 3 && !job->has_iccp) {
        job->keep_iccp = 0;
    }
    if (job->exif_orientation == 1) job->keep_exif = 0;
    if (job->options.jpg_level == 255) job->options.jpg_level = job->options.png_mode == 1 ? 1 : 0;
}

}  // namespace tolvar
