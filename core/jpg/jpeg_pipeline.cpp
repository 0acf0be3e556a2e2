#include "core/jpg/jpeg_pipeline.h"

#include <exception>

#include "core/job/status_codes.h"
#include "core/jpg/encode_lossy_jpeg.h"
#include "core/jpg/make_preview_from_jpeg.h"
#include "core/jpg/plan_jpeg.h"
#include "core/jpg/probe_jpeg.h"
#include "core/jpg/transcode_jpeg.h"
#include "core/preview/preview_files.h"

namespace tolvar {

namespace {

// The file stays as it is when "-l" forbids the only way to turn it.
constexpr uint8_t turn_refused = pipeline_status::rotation_needs_trimming;

// The lossless road. A turn that would need a partial edge block trimmed
// is done on the pixels by the lossy road, unless the run forbids loss.
unsigned run_lossless_road(const std::string& path, bool lossless_asked, ImageJob* job) {
    if (transcode_jpeg(path, path, job) != RotationOutcome::needs_trimming) return job->status;
    if (lossless_asked) {
        job->status = turn_refused;
        return job->status;
    }
    return encode_lossy_jpeg(path, job, LossyCause::turn_only);
}

unsigned run_stages(const std::string& path, ImageJob* job) {
    // "-l" as the run asked it: the probe may still choose the lossless road
    // on its own for a file coded coarser than the asked quality.
    const bool lossless_asked = job->options.png_mode == 1;
    probe_jpeg(path, job);
    if (job->status != 0) return job->status;
    const PreviewMode preview = preview_mode(*job);
    if (preview == PreviewMode::check) return 0;
    plan_jpeg(job);
    if (job->status != 0) return job->status;
    if (preview == PreviewMode::original) {
        // The view of the file as it is; the job's result is 0 whatever the
        // writer reported (a missing view tells the front-end).
        make_preview_from_jpeg(path, job);
        job->status = 0;
        return 0;
    }
    if (job->options.png_mode == 1) {
        // A preview never writes its input; a lossless-only preview has
        // nothing to show beyond the file itself.
        if (preview == PreviewMode::result) return job->status;
        return run_lossless_road(path, lossless_asked, job);
    }
    encode_lossy_jpeg(path, job);
    if (job->options.resize != 0 && job->best_size < job->file_size) job->status = 0;
    return job->status;
}

}  // namespace

unsigned run_jpeg_pipeline(const std::string& path, ImageJob* job) {
    try {
        return run_stages(path, job);
    } catch (const std::exception&) {
        // Out of memory (or a buffer larger than the library allows) on one
        // file: it stays as it is, the run goes on.
        job->status = pipeline_status::library_refused;
        return job->status;
    }
}

}  // namespace tolvar
