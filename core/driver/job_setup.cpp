#include "core/driver/job_setup.h"

namespace tolvar {

ImageJob build_job(const DefaultFlags& flags, uint32_t file_size) {
    ImageJob job;  // every other field keeps its fixed initial value
    job.options.preview = flags.preview;
    job.options.preview_original = flags.preview_original;
    job.options.preview_check = flags.preview_check;
    job.options.worker_count = flags.worker_count;
    job.optimal_threads = flags.worker_count;
    job.options.single_file = flags.single_file;
    job.options.png_level = flags.png_level;
    job.options.jpg_level = flags.jpg_level;
    job.options.png_mode = flags.lossless;
    job.options.quality = static_cast<uint8_t>(flags.quality & 0xFF);
    job.options.quality_unset = flags.quality_unset;
    job.options.keep_hidden_colors = flags.keep_hidden_colors;
    job.options.to_srgb = flags.to_srgb;
    job.options.resize = static_cast<uint16_t>(flags.resize);
    job.options.rotate = flags.rotate;
    job.options.strip_mode = flags.strip_mode;
    job.file_size = file_size;
    job.best_size = file_size;
    return job;
}

}  // namespace tolvar
