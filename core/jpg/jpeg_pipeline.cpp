#include "core/jpg/jpeg_pipeline.h"

namespace tolvar {

// Placeholder until the JPEG road lands: every JPEG is left as it is.
unsigned run_jpeg_pipeline(const std::string& /*path*/, ImageJob* job) { return job->status; }

}  // namespace tolvar
