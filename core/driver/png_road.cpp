/*
 * Reads the file once, lets the job's `animated` flag pick the optimizer, and stores whichever
 * outcome comes back in the job.
 */
#include "core/driver/png_road.h"

#include "core/apng/optimize_apng.h"
#include "core/png/optimize_png.h"

namespace tolvar {

namespace {

// What a PNG file's road does with it; the file's outcome.
RoadOutcome run_png_road(const std::string& path, ImageJob* job) {
    PngInput input;
    if (const unsigned code = read_png_input(path, input, job)) return {static_cast<uint8_t>(code)};
    if (!job->animated) return optimize_png(path, input, job);
    const JobOptions& asked = job->options;
    if (asked.preview_check || asked.preview || asked.preview_original) {
        job->preview_unsupported = 1;
        return {};
    }
    return optimize_apng(path, input.bytes, job);
}

}  // namespace

void optimize_png_file(const std::string& path, ImageJob* job) {
    // Assigning through the base type replaces only the job's outcome part; its other fields stay.
    static_cast<RoadOutcome&>(*job) = run_png_road(path, job);
}

}  // namespace tolvar
