// Creating the job record of one file.
#pragma once

#include <cstdint>

#include "core/job/flags.h"
#include "core/job/job.h"

namespace tolvar {

ImageJob build_job(const DefaultFlags& flags, uint32_t file_size);

}  // namespace tolvar
