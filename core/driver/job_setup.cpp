/*
 * Turns the run's flags into the record one file is worked on with: the options go in through the
 * constructor, then the thread count and sizes are set on the finished job.
 */
#include "core/driver/job_setup.h"

namespace tolvar {

ImageJob build_job(const DefaultFlags& flags, uint32_t file_size) {
    JobOptions asked;
    asked.preview = flags.preview;
    asked.preview_original = flags.preview_original;
    asked.preview_check = flags.preview_check;
    asked.worker_count = flags.worker_count;
    asked.single_file = flags.single_file;
    asked.png_level = flags.png_level;
    asked.jpg_level = flags.jpg_level;
    asked.png_mode = flags.lossless ? PngMode::lossless : PngMode::automatic;
    // Keeps the low eight bits only, so 300 would arrive as 44.
    asked.quality = static_cast<uint8_t>(flags.quality & 0xFF);
    asked.quality_unset = flags.quality_unset;
    asked.keep_hidden_colors = flags.keep_hidden_colors;
    asked.to_srgb = flags.to_srgb;
    asked.resize = static_cast<uint16_t>(flags.resize);
    asked.rotate = flags.rotate;
    asked.strip_mode = flags.strip_mode;
    ImageJob job(asked);  // every other field keeps its fixed initial value
    job.optimal_threads = flags.worker_count;
    job.file_size = file_size;
    // Starts equal to the input size, before any result exists.
    job.best_size = file_size;
    return job;
}

}  // namespace tolvar
