#include "core/jpg/lossy/encode_lossy_jpeg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/image/job_image_services.h"
#include "core/image/resize.h"
#include "core/image/srgb.h"
#include "core/job/status_codes.h"
#include "core/jpg/encoder_kit/jpeg_kit.h"
#include "core/jpg/lossless/transcode_jpeg.h"
#include "core/jpg/lossy/jpeg_pixel_stats.h"
#include "core/jpg/lossy/lossy_metadata.h"
#include "core/jpg/lossy/turn_pixels.h"
#include "core/jpg/read/jpeg_codec.h"
#include "core/jpg/read/jpeg_limits.h"
#include "core/jpg/read/jpeg_packed_decode.h"
#include "core/jpg/read/jpeg_quality_estimate.h"
#include "core/jpg/read/jpeg_result.h"
#include "core/jpg/read/jpeg_segments.h"
#include "core/jpg/read/make_preview_from_jpeg.h"
#include "core/jpg/read/read_jpeg_file.h"
#include "core/platform/file_info.h"
#include "core/platform/safe_write.h"
#include "core/preview/preview_files.h"

namespace tolvar {

namespace {

// The colour service takes its own record: the job's fields are copied in
// and the results copied back.
void convert_pixels_to_srgb(jpeg_decompress_struct* decoder, uint8_t* pixels, ImageFacts* facts) {
    ProfiledPixels image{.pixel_count = facts->pixel_count,
                         .pixel_stride = facts->pixel_stride,
                         .keep_iccp = facts->keep_iccp};
    convert_jpeg_to_srgb(decoder, pixels, image);
    facts->pixel_stride = image.pixel_stride;
    facts->keep_iccp = image.keep_iccp;
}

// The decoded image is held once, with this much slack behind it for
// readers that look a few bytes past the last pixel.
constexpr size_t decoded_slack_bytes = 2048;

// Quality rules on the IJG scale.
constexpr int red_edges_for_full_chroma = 2;     // from here on chroma stays full
constexpr int red_edges_for_lower_quality = 29;  // below this a few red edges cost 3 quality
constexpr int same_percent_for_full_chroma = 69;
constexpr int red_edge_quality_drop = 3;
constexpr int highest_requested_quality = 98;  // above: encoded at 99
constexpr int top_quality = 99;
constexpr int busy_quality_floor = 70;
constexpr int calm_quality_floor = 80;

// A turn asked for that the road could not write counts as failed.
constexpr uint8_t turn_not_done = pipeline_status::turn_not_smaller;

// What the road settles on its way, read by its later steps.
struct LossyRun {
    uint16_t resize = 0;   // the size limit still to apply; 0 when the decode scale or the size leaves none
    bool turning = false;  // the pixels are turned by the orientation
    uint8_t orientation = 1;
    bool keep_exif = true;
    JpegColours colours = JpegColours::as_coded;
    uint8_t quality = 90;
};

LossyRun start_run(const JpegPlan& plan, const JobOptions& options) {
    LossyRun run;
    run.resize = options.resize;
    run.turning = plan.rotate && plan.orientation != 1;
    run.orientation = plan.orientation;
    run.keep_exif = plan.keep_exif;
    run.colours = plan.colours;
    run.quality = plan.quality;
    return run;
}

// The source read whole, its header, the decode scale for a pending
// resize, then the packed decode.
bool decode_source(const std::filesystem::path& source, PackedJpegDecode* d, LossyRun* run,
                   ImageFacts* facts) {
    if (!read_jpeg_file_prefix(source, facts->file_size, &d->bytes)) return false;
    if (!read_packed_header(d, save_every_app_segment, facts)) return false;
    const JpegScalePlan scale = plan_decode_scale(*facts, run->resize);
    run->resize = scale.resize;
    return decode_packed_pixels(d, decoded_slack_bytes, scale.scale_denom, facts);
}

// The pixels turned by the orientation ("-rotate"); the Exif that named it
// is stale then and goes.
bool turn_by_orientation(PackedJpegDecode* d, LossyRun* run, ImageFacts* facts) {
    const JpegTransform transform = transform_for_orientation(run->orientation);
    if (!turn_pixels(&d->pixels, &facts->width, &facts->height, facts->pixel_stride, transform)) return false;
    run->orientation = 1;
    run->keep_exif = false;
    return true;
}

// A turn taken to the lossy road only because the lossless one would trim
// is encoded at no finer a quality than the source's own estimate.
uint8_t quality_capped_at_source(const PackedJpegDecode& d, uint8_t quality) {
    const int estimate = estimate_jpeg_quality(d.bytes.data(), d.bytes.size());
    return estimate > 0 && estimate < quality ? static_cast<uint8_t>(estimate) : quality;
}

// Resized to the limit, or else measured for the quality rules; then the
// colours converted when asked. False when the image keeps four bytes per
// pixel.
bool prepare_pixels(PackedJpegDecode* d, LossyRun* run, ImageFacts* facts) {
    if (run->resize != 0) {
        facts->alpha_in_stats = 0;
        if (!resize_fact_pixels(d->pixels.data(), &run->resize, facts)) return false;
    } else {
        measure_jpeg_pixel_stats(d->pixels.data(), facts->pixel_count, facts->pixel_stride, facts);
        if (facts->is_gray) run->colours = JpegColours::as_coded;
    }
    if (facts->has_iccp && run->colours == JpegColours::to_srgb)
        convert_pixels_to_srgb(d->decoder.get(), d->pixels.data(), facts);
    return facts->pixel_stride == 3;
}

// What the result may carry of the source's segments, as the run left it.
MetadataKeep metadata_keep(const LossyRun& run, const JobOptions& options, const ImageFacts& facts) {
    return {.strip_mode = options.strip_mode,
            .exif = run.keep_exif,
            .icc = facts.keep_iccp != 0,
            .to_srgb = run.colours == JpegColours::to_srgb};
}

// The source's metadata handed to the kit. False when the collected blocks
// do not form segments.
bool collect_metadata(const PackedJpegDecode& d, const MetadataKeep& keep, JpegKitParams* params) {
    if (keep.strip_mode == StripMode::strip) return true;
    params->reset_metadata();
    LossyMetadata collected;
    collect_jpeg_metadata(saved_segments(d.decoder.get()), keep, &collected);
    JpegKitMetadata& out = params->metadata;
    out.exif = std::move(collected.exif);
    out.icc = std::move(collected.icc);
    out.xmp = std::move(collected.xmp);
    return collected.raw.empty() || out.add_raw_segments(collected.raw.data(), collected.raw.size());
}

// The chroma subsampling: full chroma for images with red edges or many
// repeated pixels, none for gray, and the source's own when it halved it.
JpegKitSubsampling choose_subsampling(const PackedJpegDecode& d, const ImageFacts& facts) {
    JpegKitSubsampling mode = JpegKitSubsampling::yuv420;
    if (facts.stat_red_edges < red_edges_for_full_chroma) {
        if (facts.stat_same > same_percent_for_full_chroma) mode = JpegKitSubsampling::yuv444;
    } else {
        mode = JpegKitSubsampling::yuv444;
    }
    if (d.source_components == 1 || facts.is_gray) mode = JpegKitSubsampling::gray;
    if (d.chroma_subsampled) mode = JpegKitSubsampling::yuv420;
    return mode;
}

// A few red edges cost a little quality when the run left it to the road.
uint8_t quality_after_red_edges(uint8_t quality, bool quality_unset, const ImageFacts& facts) {
    const bool few_red_edges = facts.stat_red_edges >= red_edges_for_full_chroma &&
                               facts.stat_red_edges < red_edges_for_lower_quality;
    if (!few_red_edges || facts.stat_same >= same_percent_for_full_chroma || !quality_unset) return quality;
    return static_cast<uint8_t>(std::max(0, quality - red_edge_quality_drop));
}

// The quality kept within the floor for calm or busy images and the top.
int clamp_quality(int quality, const ImageFacts& facts) {
    if (quality > highest_requested_quality) return top_quality;
    const int floor = facts.busy_image ? busy_quality_floor : calm_quality_floor;
    return quality < floor ? floor : quality;
}

// The kit's parameters for this run.
JpegKitParams kit_params(JpegKitSubsampling mode, int quality, uint8_t level) {
    JpegKitParams params;
    params.subsampling = mode;
    params.optimize_huffman = level != 0;
    params.adaptive_quantization = true;
    params.adaptive_bias = true;
    params.trellis = true;
    params.quality = quality;
    params.max_memory_bytes = static_cast<size_t>(jpeg_limits().max_codec_memory);
    return params;
}

// The kit's output, empty when the encode failed.
std::vector<uint8_t> encode_pixels(const PackedJpegDecode& d, const LossyRun& run, const JpegPlan& plan,
                                   JpegKitSubsampling mode, ImageJob* job) {
    const uint8_t quality = quality_after_red_edges(run.quality, job->options.quality_unset, *job);
    JpegKitParams params = kit_params(mode, clamp_quality(quality, *job), plan.level);
    std::vector<uint8_t> out;
    if (!collect_metadata(d, metadata_keep(run, job->options, *job), &params)) return out;
    const size_t stride = size_t{job->width} * 3;
    if (encode_jpeg_kit(d.pixels.data(), static_cast<int>(job->width), static_cast<int>(job->height), stride,
                        params, &out) != JpegKitStatus::ok)
        out.clear();
    if (!out.empty()) job->best_size = static_cast<uint32_t>(out.size());
    return out;
}

// What the write of a lossy result did: the file's outcome, and whether it
// replaced the input, so that the follow-up transcode may run.
struct LossyWrite {
    RoadOutcome file;
    bool replaced = false;
};

// Without preview: replaces the input when the result is smaller.
LossyWrite replace_when_smaller(const std::vector<uint8_t>& bytes, const JpegShape& shape,
                                const std::filesystem::path& path, ImageJob* job) {
    if (job->best_size >= job->file_size) return {};
    const RoadOutcome written = write_jpeg_result(bytes, shape, path, input_stamp(*job));
    if (written.status != 0 || written.input_changed) return {written};
    // The follow-up transcode checks the stamp of the file it now reads:
    // the one this write left.
    const std::optional<InputStamp> now = current_stamp(path);
    if (!now) return {written};
    job->file_stamp = file_stamp_of(*now);
    return {written, true};
}

// Without preview: the level's scan structure over the result.
RoadOutcome run_followup_transcode(const std::filesystem::path& path, const JpegPlan& plan,
                                   const LossyRun& run, ImageJob* job) {
    if (plan.level < 2) return {};
    job->file_size = job->best_size;
    TranscodeRequest request = transcode_request(plan, job->options, *job);
    request.orientation = run.orientation;
    request.keep = metadata_keep(run, job->options, *job);
    return transcode_jpeg(path, path, request, job).file;
}

// In preview mode the result becomes the preview's files; the input is
// never written.
unsigned write_preview_of(const std::vector<uint8_t>& result, ImageJob* job) {
    if (!write_preview_file(preview_result_jpg_name, result.data(), result.size()))
        return pipeline_status::preview_write_failed;
    return make_preview_from_jpeg(preview_file_path(preview_result_jpg_name), job);
}

}  // namespace

LossyOutcome encode_lossy_jpeg(const std::filesystem::path& path, const JpegPlan& plan, ImageJob* job,
                               LossyCause cause) {
    LossyRun run = start_run(plan, job->options);
    auto outcome = [&](RoadOutcome file) { return LossyOutcome{file, run.resize != 0}; };
    PackedJpegDecode decode;
    if (!decode_source(path, &decode, &run, job) || (run.turning && !turn_by_orientation(&decode, &run, job)))
        return outcome({pipeline_status::damaged});
    if (cause == LossyCause::turn_only) run.quality = quality_capped_at_source(decode, run.quality);
    if (!prepare_pixels(&decode, &run, job)) return outcome({});

    const JpegKitSubsampling mode = choose_subsampling(decode, *job);
    const std::vector<uint8_t> result = encode_pixels(decode, run, plan, mode, job);
    if (result.empty()) return outcome({});
    const JpegShape shape{job->width, job->height, mode == JpegKitSubsampling::gray ? 1 : 3};

    if (job->options.preview) {
        decode.decoder.info.reset();
        return outcome({static_cast<uint8_t>(write_preview_of(result, job))});
    }
    const LossyWrite written = replace_when_smaller(result, shape, path, job);
    decode.decoder.info.reset();
    if (written.replaced) return outcome(run_followup_transcode(path, plan, run, job));
    // The turned file would be larger: the turn was not done.
    if (run.turning && written.file.status == 0 && !written.file.input_changed)
        return outcome({turn_not_done});
    return outcome(written.file);
}

}  // namespace tolvar
