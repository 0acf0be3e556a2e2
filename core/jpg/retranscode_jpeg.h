// The second lossless pass over a transcode held in memory (after a
// grayscale conversion): entropy coding and scans of `level`, no
// metadata segments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/job/job.h"
#include "core/jpg/jpeg_result.h"
#include "core/platform/safe_write.h"

namespace tolvar {

// Writes over `target_path` only when the result is smaller than the
// original input (`job->file_size`) and `target_path` is still as
// `target_stamp` says. The result must decode cleanly as `expected`. Every
// failure (unreadable first pass, failed encode, failed check or write) sets
// `status` to 1.
void retranscode_jpeg(const std::vector<uint8_t>& bytes, const JpegShape& expected,
                      const std::filesystem::path& target_path, const InputStamp& target_stamp, uint8_t level,
                      ImageJob* job);

}  // namespace tolvar
