#include "core/jpg/jpeg_pipeline.h"

#include <exception>
#include <optional>

#include "core/job/status_codes.h"
#include "core/jpg/lossless/transcode_jpeg.h"
#include "core/jpg/lossy/encode_lossy_jpeg.h"
#include "core/jpg/plan_jpeg.h"
#include "core/jpg/read/make_preview_from_jpeg.h"
#include "core/jpg/read/probe_jpeg.h"
#include "core/preview/preview_files.h"

namespace tolvar {

namespace {

// The file stays as it is when "-l" forbids the only way to turn it.
constexpr uint8_t turn_refused = pipeline_status::rotation_needs_trimming;

// The lossless road. A turn that would need a partial edge block trimmed
// is done on the pixels by the lossy road, unless the run forbids loss.
RoadOutcome run_lossless_road(const std::string& path, const JpegPlan& plan, ImageJob* job) {
    const TranscodeRequest request = transcode_request(plan, job->options, *job);
    const TranscodeOutcome done = transcode_jpeg(path, path, request, job);
    if (done.rotation != RotationOutcome::needs_trimming) return done.file;
    if (plan.loss_forbidden) return {turn_refused};
    return encode_lossy_jpeg(path, plan, job, LossyCause::turn_only).file;
}

// The lossy road. A resize that was done counts as success whenever the
// file became smaller.
RoadOutcome run_lossy_road(const std::string& path, const JpegPlan& plan, ImageJob* job) {
    const LossyOutcome lossy = encode_lossy_jpeg(path, plan, job);
    if (lossy.resized && job->best_size < job->file_size) return {0, lossy.file.input_changed};
    return lossy.file;
}

RoadOutcome run_stages(const std::string& path, ImageJob* job) {
    const std::optional<JpegProbe> probe = probe_jpeg(path, job->options, job);
    if (!probe) return {pipeline_status::damaged};
    const PreviewMode preview = preview_mode(*job);
    if (preview == PreviewMode::check) return {};
    const JpegPlan plan = plan_jpeg(*probe, job->options, job);
    if (plan.road == JpegRoad::untouched) return {pipeline_status::four_components_strip};
    if (preview == PreviewMode::original) {
        // The view of the file as it is; the file's result is success
        // whatever the writer reported (a missing view tells the front-end).
        make_preview_from_jpeg(path, job);
        return {};
    }
    if (plan.road == JpegRoad::lossless) {
        // A preview never writes its input; a lossless-only preview has
        // nothing to show beyond the file itself.
        if (preview == PreviewMode::result) return {};
        return run_lossless_road(path, plan, job);
    }
    return run_lossy_road(path, plan, job);
}

}  // namespace

RoadOutcome run_jpeg_pipeline(const std::string& path, ImageJob* job) {
    try {
        return run_stages(path, job);
    } catch (const std::exception&) {
        // Out of memory (or a buffer larger than the library allows) on one
        // file: it stays as it is, the run goes on.
        return {pipeline_status::library_refused};
    }
}

}  // namespace tolvar
