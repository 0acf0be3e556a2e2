#include "core/driver/job_setup.h"

namespace tolvar {

ImageJob build_job(const DefaultFlags& flags, uint32_t file_size) {
    ImageJob job;  // every other field keeps its fixed initial value
    job.preview = flags.preview;
    job.preview_original = flags.preview_original;
    job.preview_check = flags.preview_check;
    job.worker_count = flags.worker_count;
    job.optimal_threads = flags.worker_count;
    job.single_file = flags.single_file;
    job.png_level = flags.png_level;
    job.jpg_level = flags.jpg_level;
    job.png_mode = flags.lossless;
    job.quality = static_cast<uint8_t>(flags.quality & 0xFF);
    job.quality_unset = flags.quality_unset;
    job.keep_hidden_colors = flags.keep_hidden_colors;
    job.to_srgb = flags.to_srgb;
    job.resize = static_cast<uint16_t>(flags.resize);
    job.rotate = flags.rotate;
    job.strip_mode = flags.strip_mode;
    job.file_size = file_size;
    job.best_size = file_size;
    return job;
}

}  // namespace tolvar
