// What to do with a probed JPEG, from the probe, the run's options and the
// image facts. A four-component file the run strips is left alone on
// purpose (`JpegRoad::untouched`).
#pragma once

#include "core/job/job.h"
#include "core/jpg/read/jpeg_plan.h"
#include "core/jpg/read/probe_jpeg.h"

namespace tolvar {

// Also settles the colour facts the plan implies: a four-component image
// is not gray, a gray one has no profile to keep, a profile is kept only
// where there is one.
JpegPlan plan_jpeg(const JpegProbe& probe, const JobOptions& options, ImageFacts* facts);

}  // namespace tolvar
