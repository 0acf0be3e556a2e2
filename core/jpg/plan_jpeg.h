// What to do with a probed JPEG, from the options and the image facts.
// Changes flags only; `status` 2 leaves the file alone on purpose.
#pragma once

#include "core/job/job.h"

namespace tolvar {

void plan_jpeg(ImageJob* job);

}  // namespace tolvar
