// The lossless transcode: the quantized coefficients of a JPEG file go
// unchanged (or moved by a lossless transform) into a new file with the
// entropy coding and scans of the job's level and the filtered metadata.
#pragma once

#include <filesystem>

#include "core/job/job.h"

namespace tolvar {

// Reads `job->file_size` bytes of `source_path`; writes the result over
// `target_path` when it is smaller than that, or always for the trimming
// rotation pre-pass. A file the library cannot read, or reads only with
// warnings of damaged or missing data, a failed encode, a result that does
// not decode cleanly and a failed write all set `status` to 1 and write
// nothing. A refused transform is no failure: the file goes without it.
void transcode_jpeg(const std::filesystem::path& source_path, const std::filesystem::path& target_path,
                    ImageJob* job);

}  // namespace tolvar
