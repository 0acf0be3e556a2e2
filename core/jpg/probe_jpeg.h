// The first look at a JPEG file: size, components, orientation, ICC
// profile, whether its pixels are all gray, and its quality.
#pragma once

#include <filesystem>

#include "core/job/job.h"

namespace tolvar {

// Fills the image facts of the job. A file the library cannot read, whose
// entropy data is damaged, or which is too large sets `status` to 1.
void probe_jpeg(const std::filesystem::path& path, ImageJob* job);

}  // namespace tolvar
