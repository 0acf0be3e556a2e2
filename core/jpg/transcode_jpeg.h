// The lossless transcode: the quantized coefficients of a JPEG file go
// unchanged (or moved by a lossless transform) into a new file with the
// entropy coding and scans of the job's level and the filtered metadata.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/job/job.h"

namespace tolvar {

// What became of the orientation the job asked to apply ("-rotate").
enum class RotationOutcome : uint8_t {
    not_asked,       // no turn asked, or the orientation needs none
    turned,          // turned losslessly (written when the result was smaller)
    needs_trimming,  // a lossless turn would drop a partial edge block: nothing written
};

// Reads `job->file_size` bytes of `source_path`; writes the result over
// `target_path` when it is smaller than that (or always when
// `transform_trim` asks for a trimming transform). A file the library
// cannot read, or reads only with warnings of damaged or missing data, a
// failed encode, a result that does not decode cleanly and a failed write
// all set `status` to 1 and write nothing. A turn asked for that needs
// trimming writes nothing and leaves `status` to the caller; a turned
// result that is not smaller sets `status` to 1 (the turn was not done).
// A refused gray conversion is no failure: the file goes without it.
RotationOutcome transcode_jpeg(const std::filesystem::path& source_path,
                               const std::filesystem::path& target_path, ImageJob* job);

}  // namespace tolvar
