// The lossless transcode: the quantized coefficients of a JPEG file go
// unchanged (or moved by a lossless transform) into a new file with the
// entropy coding and scans of the job's level and the filtered metadata.
#pragma once

#include <filesystem>

#include "core/driver/job.h"

namespace tolvar {

// Reads `job->file_size` bytes of `source_path`; writes the result over
// `target_path` when it is smaller than that, or always for the trimming
// rotation pre-pass. Any failure abandons the transcode silently: nothing is
// written and `status` stays as it was.
void transcode_jpeg(const std::filesystem::path& source_path, const std::filesystem::path& target_path,
                    ImageJob* job);

}  // namespace tolvar
