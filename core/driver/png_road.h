// The PNG files' road through the engine: the file is read and its chunks
// checked once, then a still image goes to the still road and an animation
// to the animation road. Preview modes take still images only.
#pragma once

#include <string>

#include "core/job/job.h"

namespace tolvar {

// Optimizes one PNG or animated PNG file in place (or writes its preview
// files); the outcome is in the job's status. An animation met in a
// preview mode sets `preview_unsupported` and is left as it is.
void optimize_png_file(const std::string& path, ImageJob* job);

}  // namespace tolvar
