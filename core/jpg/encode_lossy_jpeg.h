// The lossy road of the JPEG pipeline: decode (rotated first and at a
// reduced scale when asked), resize or measure the pixels, convert to sRGB,
// choose the subsampling and quality, re-encode with the encoder kit and
// keep the result only when it is smaller.
#pragma once

#include <filesystem>

#include "core/job/job.h"

namespace tolvar {

// Returns `status`: 1 when the file cannot be decoded cleanly or its result
// cannot be written, else 0 (also when the result was not smaller and the
// file is left as it is). In preview mode the input is never written.
unsigned encode_lossy_jpeg(const std::filesystem::path& path, ImageJob* job);

}  // namespace tolvar
