// The top of the JPEG road (core/jpg): the pipeline and the plan it makes
// from the probe; it takes the file down the lossless or the lossy room.
// Nothing below it includes it.
//
// Entry point of the JPEG pipeline: probes, plans and optimizes one JPEG
// file in place, and returns the file's outcome.
#pragma once

#include <string>

#include "core/job/job.h"

namespace tolvar {

RoadOutcome run_jpeg_pipeline(const std::string& path, ImageJob* job);

}  // namespace tolvar
