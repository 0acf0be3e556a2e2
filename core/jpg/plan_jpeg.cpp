#include "core/jpg/plan_jpeg.h"

#include "core/jpg/read/jpeg_segments.h"

namespace tolvar {

namespace {

// The level the run leaves to the road: chosen by the road taken.
constexpr uint8_t level_unset = 255;
constexpr uint8_t lossless_default_level = 1;
constexpr uint8_t lossy_default_level = 0;

// The colour conversion asked, and what becomes of it: keeping every
// segment keeps the colours too, and a converted image is not turned.
JpegColours asked_colours(const JobOptions& options) {
    return options.strip_mode != StripMode::keep_all && options.to_srgb ? JpegColours::to_srgb
                                                                        : JpegColours::as_coded;
}

// CMYK or YCCK: only a colour conversion with a profile may change the
// pixels; without one the file is transcoded or left alone.
JpegRoad four_component_road(const JobOptions& options, JpegColours colours, const ImageFacts& facts,
                             JpegRoad road) {
    if (options.strip_mode == StripMode::keep_all) return JpegRoad::lossless;
    if (colours == JpegColours::to_srgb && facts.has_iccp) return road;
    if (options.strip_mode == StripMode::strip) return JpegRoad::untouched;
    return JpegRoad::lossless;
}

void settle_colour_facts(bool four_components, ImageFacts* facts) {
    if (four_components) {
        facts->is_gray = 0;
        if (!facts->has_iccp) facts->keep_iccp = 0;
    }
    const bool gray = !four_components && facts->is_gray;
    if (gray) {
        facts->has_iccp = 0;
        facts->keep_iccp = 0;
    } else if (facts->pixel_stride == 3 && !facts->has_iccp) {
        facts->keep_iccp = 0;
    }
}

}  // namespace

JpegPlan plan_jpeg(const JpegProbe& probe, const JobOptions& options, ImageFacts* facts) {
    JpegPlan plan;
    plan.loss_forbidden = options.png_mode == PngMode::lossless;  // "-l"
    plan.orientation = probe.orientation;
    plan.quality = options.quality;
    const JpegColours colours = asked_colours(options);
    plan.rotate = options.rotate && probe.orientation != 1 && options.strip_mode != StripMode::keep_all &&
                  colours == JpegColours::as_coded;
    plan.road = plan.loss_forbidden || probe.coarser_than_asked ? JpegRoad::lossless : JpegRoad::lossy;

    const bool four_components = facts->pixel_stride == 4;
    if (four_components) {
        plan.road = four_component_road(options, colours, *facts, plan.road);
        if (plan.road == JpegRoad::untouched) return plan;
    }
    const bool gray = !four_components && facts->is_gray;
    plan.colours = gray ? JpegColours::as_coded : colours;
    settle_colour_facts(four_components, facts);
    plan.keep_exif = probe.orientation != 1;
    plan.level = options.jpg_level;
    if (plan.level == level_unset)
        plan.level = plan.road == JpegRoad::lossless ? lossless_default_level : lossy_default_level;
    return plan;
}

}  // namespace tolvar
