// The colour profile service run on a PNG job: the fields it reads are
// copied out of the job, the results copied back.
#pragma once

#include <cstdint>
#include <vector>

#include "core/job/job.h"

namespace tolvar {

// convert_png_to_srgb with the profile of `file` (the input's bytes) on the
// job's RGBA pixels; clears `keep_iccp` when converted.
void convert_job_pixels_to_srgb(const std::vector<uint8_t>& file, uint8_t* pixels, ImageJob* job);

}  // namespace tolvar
