// Entry point of the PNG pipeline: optimizes one PNG file in place (or
// writes the preview files), reporting the outcome in the job record.
#pragma once

#include <string>

#include "core/job/job.h"

namespace tolvar {

// Returns the job's status, except for an animated file met in a preview
// mode, where it returns 1 with `preview_unsupported` set and `status` 0.
unsigned optimize_png(const std::string& path, const std::string& companion_path, ImageJob* job);

}  // namespace tolvar
