// The preview image of a JPEG file, written to the preview folder.
#pragma once

#include <filesystem>

#include "core/job/job.h"

namespace tolvar {

// Not built yet: writes nothing and leaves `status` as it was (0).
unsigned make_preview_from_jpeg(const std::filesystem::path& jpeg_path, ImageJob* job);

}  // namespace tolvar
