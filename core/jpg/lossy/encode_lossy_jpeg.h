// The lossy room of the JPEG road (core/jpg/lossy): decoded pixels turned,
// resized, measured and converted, the metadata carried over, and the
// re-encode with the encoder kit. It may use the reading and lossless
// rooms below it (the follow-up transcode of a result), the kit, the
// image services and the job record.
//
// The lossy road of the JPEG pipeline: decode (at a reduced scale when
// asked), turn the pixels by the orientation when asked, resize or measure
// them, convert to sRGB, choose the subsampling and quality, re-encode with
// the encoder kit and keep the result only when it is smaller.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/job/job.h"
#include "core/jpg/read/jpeg_plan.h"

namespace tolvar {

// Why the lossy road runs: the job's lossy mode, or only to apply an
// orientation that a lossless transform cannot apply without dropping a
// partial edge block (then the image is encoded at no finer a quality than
// the source's own, so that the turn does not cost the size the lossless
// road would have kept).
enum class LossyCause : uint8_t { lossy_mode, turn_only };

// The file's outcome, and whether a resize was still pending at the end
// (the decode scale or the image's own size may leave none).
struct LossyOutcome {
    RoadOutcome file;
    bool resized = false;
};

// Follows `plan`. The file fails when it cannot be decoded cleanly or its
// result cannot be written; it succeeds also when the result was not
// smaller and the file is left as it is. With "-rotate", the decoded pixels
// are turned by the orientation; a turned result that is not smaller leaves
// the file as it is and fails it, so that the turn is never silently
// skipped. In preview mode the input is never written.
LossyOutcome encode_lossy_jpeg(const std::filesystem::path& path, const JpegPlan& plan, ImageJob* job,
                               LossyCause cause = LossyCause::lossy_mode);

}  // namespace tolvar
