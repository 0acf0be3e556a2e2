// The simple pixel statistics the lossy JPEG road takes of a decoded image
// to choose its chroma subsampling and quality floor.
#pragma once

#include <cstdint>

#include "core/job/job.h"

namespace tolvar {

// Measures `pixel_count` pixels of `stride` bytes (bytes 0, 1, 2 read as R,
// G, B): clears `is_gray` when a pixel is not gray, and sets
// `stat_red_edges`, `stat_changed`, `stat_same` and `busy_image`. Pixels are
// compared with their successor in buffer order, rows running on.
void measure_jpeg_pixel_stats(const uint8_t* pixels, uint64_t pixel_count, unsigned stride,
                              ImageFacts* facts);

}  // namespace tolvar
