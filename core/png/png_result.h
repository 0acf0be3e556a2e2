// The output step of the PNG pipeline: the input replaced by a smaller
// result, or the preview files written. Every result passes one check
// before it is written anywhere.
#pragma once

#include <string>
#include <vector>

#include "core/job/job.h"
#include "core/job/status_codes.h"

namespace tolvar {

// The job status of a result that does not decode back to the pixels its
// encoder was given: an encoder fault, and the file's failure.
inline constexpr uint8_t result_check_failed = pipeline_status::result_check_failed;

// Splices the kept chunks into the result, checks it against `reference`
// (the RGBA pixels the final encode received), then writes the preview files
// or replaces the input when the result is strictly smaller. `pixels` is the
// image the preview view shows, `resize` the size limit of its view.
// Returns the file's outcome.
RoadOutcome write_png_result(const std::string& path, const std::vector<uint8_t>& input,
                             std::vector<uint8_t>& result, std::vector<uint8_t>& pixels,
                             const std::vector<uint8_t>& reference, uint16_t resize, ImageJob* job);

// 0 when `png` decodes to `reference` (the job's width x height RGBA): the
// alpha of every pixel and the colour of every visible one (of fully
// transparent ones too when hidden colours are kept) must be equal. Otherwise
// `result_check_failed`, or the out-of-memory code when the decode could not
// run for lack of memory.
uint8_t check_png_result(const std::vector<uint8_t>& png, const std::vector<uint8_t>& reference,
                         const ImageJob* job);

}  // namespace tolvar
