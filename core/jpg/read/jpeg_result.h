// The one way a JPEG result reaches the disk: it must first decode with
// the library, completely and without a warning about the image, to an
// image of the size and component count its encoder was given. (Warnings
// about an application segment's content, such as an unknown JFIF revision,
// come from metadata the input carried and are no sign of a bad result.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/job/job.h"
#include "core/job/status_codes.h"
#include "core/platform/safe_write.h"

namespace tolvar {

// The image a result must hold.
struct JpegShape {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
};

// The job status of a result that failed the check: an encoder fault, and
// the file's failure.
inline constexpr uint8_t jpeg_result_check_failed = pipeline_status::result_check_failed;

// True when `bytes` decode to the end without a library error or image
// warning into an image of `expected`'s width, height and component count.
bool jpeg_result_decodes(const std::vector<uint8_t>& bytes, const JpegShape& expected);

// A check a result passes before it replaces a file: true only when the
// library reads `bytes` to their end, without an error or a warning about
// the image, as the image they must hold.
using JpegResultCheck = std::function<bool(const std::vector<uint8_t>& bytes)>;

// Checks the result with `check`, then replaces `target` with it (only as
// `stamp` says it was read). Returns the file's outcome: status 0 when replaced or
// skipped because the target changed meanwhile (then `input_changed` is
// set), non-zero when the check or the write failed.
RoadOutcome write_jpeg_result(const std::vector<uint8_t>& bytes, const JpegResultCheck& check,
                              const std::filesystem::path& target, const InputStamp& stamp);

// The same with the check of jpeg_result_decodes: a complete decode to
// pixels of `expected`'s shape.
RoadOutcome write_jpeg_result(const std::vector<uint8_t>& bytes, const JpegShape& expected,
                              const std::filesystem::path& target, const InputStamp& stamp);

}  // namespace tolvar
