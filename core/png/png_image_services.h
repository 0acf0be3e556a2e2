// The colour profile service run on a PNG job: the fields it reads are
// copied out of the job, the results copied back.
#pragma once

#include <cstdint>
#include <string>

#include "core/job/job.h"

namespace tolvar {

// convert_png_to_srgb on the job's RGBA pixels; clears `keep_iccp` when
// converted.
void convert_job_pixels_to_srgb(const std::string& path, uint8_t* pixels, ImageJob* job);

}  // namespace tolvar
