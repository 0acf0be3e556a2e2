// Creating the job record of one file, and the refusals that apply before
// any pipeline runs.
#pragma once

#include <cstdint>

#include "core/job/flags.h"
#include "core/job/job.h"

namespace tolvar {

enum class JobKind : uint8_t { png = 1, jpeg = 2 };

ImageJob build_job(const DefaultFlags& flags, uint32_t file_size);

// Sets `status` to 1 for option combinations the pipeline of this kind
// cannot honour.
void accept_job(ImageJob* job, JobKind kind);

}  // namespace tolvar
