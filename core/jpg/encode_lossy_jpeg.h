// The lossy road of the JPEG pipeline: decode, judge, re-encode.
#pragma once

#include <filesystem>

#include "core/job/job.h"

namespace tolvar {

// Not built yet: leaves the file untouched and `status` as it was (0).
unsigned encode_lossy_jpeg(const std::filesystem::path& path, ImageJob* job);

}  // namespace tolvar
