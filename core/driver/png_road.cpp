#include "core/driver/png_road.h"

#include "core/apng/optimize_apng.h"
#include "core/png/optimize_png.h"

namespace tolvar {

void optimize_png_file(const std::string& path, ImageJob* job) {
    PngInput input;
    if (read_png_input(path, input, job) != 0) return;
    if (!job->animated) {
        optimize_png(path, input, job);
        return;
    }
    const JobOptions& asked = job->options;
    if (asked.preview_check || asked.preview || asked.preview_original) {
        job->preview_unsupported = 1;
        return;
    }
    optimize_apng(path, input.bytes, job);
}

}  // namespace tolvar
