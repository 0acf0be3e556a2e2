// The output of a lossless transcode at the job's JPEG level: one
// compression for levels 0 to 2, the scan search for levels 3 and 4.
#pragma once

#include <cstdint>
#include <vector>

#include "core/job/job.h"
#include "core/jpg/encode_jpeg_coefficients.h"

namespace tolvar {

bool encode_at_jpeg_level(const CoefficientSource& source, const ImageJob& job, std::vector<uint8_t>* out);

}  // namespace tolvar
