// The second lossless pass over a transcode held in memory (after a
// grayscale conversion): entropy coding and scans of the job's level, no
// metadata segments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/driver/job.h"

namespace tolvar {

// Writes over `target_path` only when the result is smaller than the
// original input (`job->file_size`). Failures abandon the pass silently.
void retranscode_jpeg(const std::vector<uint8_t>& bytes, const std::filesystem::path& target_path,
                      ImageJob* job);

}  // namespace tolvar
