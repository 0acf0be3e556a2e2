#include "core/png/png_analysis.h"

#include "core/image/job_image_services.h"
#include "core/png/alpha_stages.h"
#include "core/png/color_stages.h"
#include "core/png/neighbour_stats.h"
#include "core/png/png_chunks.h"
#include "core/png/png_image_services.h"
#include "core/png/png_mode_decision.h"

namespace tolvar {

namespace {

// Images this large are worth the thumbnail test for smooth photographs.
constexpr uint32_t smoothness_probe_pixels = 589823;
// Stacked frames are snapped to black and white only when extreme
// neighbours are common too: a frame's border against the next frame
// alone must not turn grey anti-aliasing into steps.
constexpr uint64_t stacked_snap_extreme_min = 40;

bool worth_snapping(PixelSource source, const ImageJob& job) {
    if (job.stat_black_white <= 14) return false;
    return source == PixelSource::still_image || job.stat_extreme > stacked_snap_extreme_min;
}

// The resize to the size limit `*resize`, in place (the pixels are RGBA, as
// the chunk scan recorded); the buffer follows the new size.
bool resize_pixels(std::vector<uint8_t>& pixels, uint16_t* resize, ImageJob* job) {
    if (!resize_fact_pixels(pixels.data(), resize, job)) return false;
    pixels.resize(size_t{job->pixel_count} * 4);
    return true;
}

}  // namespace

PngAnalysis analyse_png_pixels(std::vector<uint8_t>& pixels, const State& state, unsigned header_type,
                               PixelSource source, const std::vector<uint8_t>& file, const PngSettled& asked,
                               ImageJob* job) {
    PngAnalysis found{AnalysisOutcome::done, asked};
    PngSettled& settled = found.settled;
    uint8_t* px = pixels.data();
    const bool automatic = asked.png_mode == PngMode::automatic;
    color_type_from_header(header_type, job);
    measure_alpha(px, job);
    if (job->color_type == 3 && job->trns_entries != 0) count_palette_alpha(state, job);
    if (automatic && job->near_opaque) flatten_near_opaque(px, job);
    detect_gray(px, job);
    choose_color_type(px, state, header_type, job);
    measure_neighbours(px, automatic, job);
    if (automatic && worth_snapping(source, *job)) snap_black_white(px, job);
    decide_alpha_in_stats(job);
    settled.to_srgb = settle_profile_flags(asked.to_srgb, job);
    if (automatic && source == PixelSource::still_image && job->stat_changed > 80 &&
        job->pixel_count > smoothness_probe_pixels)
        probe_smoothness(px, job);
    if (settled.resize) {
        if (!resize_pixels(pixels, &settled.resize, job)) return {AnalysisOutcome::resize_failed, settled};
        px = pixels.data();
    }
    if (settled.to_srgb) convert_job_pixels_to_srgb(file, px, job);
    if (automatic) settled.png_mode = choose_png_mode(px, settled.resize != 0, job);
    return found;
}

}  // namespace tolvar
