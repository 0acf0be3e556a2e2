#include "core/jpg/encode_lossy_jpeg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/image/job_image_services.h"
#include "core/image/resize.h"
#include "core/image/srgb.h"
#include "core/job/status_codes.h"
#include "core/jpg/collect_jpeg_metadata.h"
#include "core/jpg/encoder_kit/jpeg_kit.h"
#include "core/jpg/jpeg_codec.h"
#include "core/jpg/jpeg_limits.h"
#include "core/jpg/jpeg_packed_decode.h"
#include "core/jpg/jpeg_pixel_stats.h"
#include "core/jpg/jpeg_quality_estimate.h"
#include "core/jpg/jpeg_result.h"
#include "core/jpg/jpeg_segments.h"
#include "core/jpg/make_preview_from_jpeg.h"
#include "core/jpg/read_jpeg_file.h"
#include "core/jpg/transcode_jpeg.h"
#include "core/jpg/turn_pixels.h"
#include "core/platform/file_info.h"
#include "core/platform/safe_write.h"
#include "core/preview/preview_files.h"

namespace tolvar {

namespace {

// The colour service takes its own record: the job's fields are copied in
// and the results copied back.
void convert_job_pixels_to_srgb(jpeg_decompress_struct* decoder, uint8_t* pixels, ImageJob* job) {
    ProfiledPixels image{
        .pixel_count = job->pixel_count, .pixel_stride = job->pixel_stride, .keep_iccp = job->keep_iccp};
    convert_jpeg_to_srgb(decoder, pixels, image);
    job->pixel_stride = image.pixel_stride;
    job->keep_iccp = image.keep_iccp;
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

// Steps 1 and 2: the scale planned on the source's header, then the
// packed decode.
bool decode_source(const std::filesystem::path& source, PackedJpegDecode* d, ImageJob* job) {
    if (!read_jpeg_file_prefix(source, job->file_size, &d->bytes)) return false;
    if (!read_packed_header(d, save_every_app_segment, job)) return false;
    if (job->options.resize != 0) plan_job_scale(job);
    return decode_packed_pixels(d, decoded_slack_bytes, job);
}

// Step 3: the pixels turned by the orientation ("-rotate"); the Exif that
// named it is stale then and goes. Whether the turn is asked is decided by
// the caller as a value, before the job's orientation says 1.
bool turn_by_orientation(PackedJpegDecode* d, ImageJob* job) {
    const JpegTransform transform = transform_for_orientation(job->exif_orientation);
    if (!turn_pixels(&d->pixels, &job->width, &job->height, job->pixel_stride, transform)) return false;
    job->exif_orientation = 1;
    job->keep_exif = 0;
    return true;
}

// A turn taken to the lossy road only because the lossless one would trim
// is encoded at no finer a quality than the source's own estimate.
void cap_quality_at_source(const PackedJpegDecode& d, ImageJob* job) {
    const int estimate = estimate_jpeg_quality(d.bytes.data(), d.bytes.size());
    if (estimate > 0 && estimate < job->options.quality)
        job->options.quality = static_cast<uint8_t>(estimate);
}

// Steps 4 and 5. False when the image keeps four bytes per pixel.
bool prepare_pixels(PackedJpegDecode* d, ImageJob* job) {
    if (job->options.resize != 0) {
        job->alpha_in_stats = 0;
        if (!resize_job_pixels(d->pixels.data(), job)) return false;
    } else {
        measure_jpeg_pixel_stats(d->pixels.data(), job->pixel_count, job->pixel_stride, job);
        if (job->is_gray) job->options.to_srgb = 0;
    }
    if (job->has_iccp && job->options.to_srgb)
        convert_job_pixels_to_srgb(d->decoder.get(), d->pixels.data(), job);
    return job->pixel_stride == 3;
}

// Step 6. False when the collected blocks do not form segments.
bool collect_metadata(const PackedJpegDecode& d, const ImageJob& job, JpegKitParams* params) {
    if (job.options.strip_mode == 2) return true;
    params->reset_metadata();
    LossyMetadata collected;
    collect_jpeg_metadata(saved_segments(d.decoder.get()), job, &collected);
    JpegKitMetadata& out = params->metadata;
    out.exif = std::move(collected.exif);
    out.icc = std::move(collected.icc);
    out.xmp = std::move(collected.xmp);
    return collected.raw.empty() || out.add_raw_segments(collected.raw.data(), collected.raw.size());
}

// Step 7: the subsampling, and the quality drop for a few red edges.
JpegKitSubsampling choose_subsampling(int source_components, ImageJob* job) {
    JpegKitSubsampling mode = JpegKitSubsampling::yuv420;
    if (job->stat_red_edges < red_edges_for_full_chroma) {
        if (job->stat_same > same_percent_for_full_chroma) mode = JpegKitSubsampling::yuv444;
    } else {
        mode = JpegKitSubsampling::yuv444;
        if (job->stat_red_edges < red_edges_for_lower_quality &&
            job->stat_same < same_percent_for_full_chroma && job->options.quality_unset)
            job->options.quality =
                static_cast<uint8_t>(std::max(0, job->options.quality - red_edge_quality_drop));
    }
    if (job->to_grayscale || source_components == 1 || job->is_gray) mode = JpegKitSubsampling::gray;
    if (job->chroma_subsampled) mode = JpegKitSubsampling::yuv420;
    return mode;
}

// Step 8.
int clamp_quality(const ImageJob& job) {
    if (job.options.quality > highest_requested_quality) return top_quality;
    const int floor = job.busy_image ? busy_quality_floor : calm_quality_floor;
    return job.options.quality < floor ? floor : job.options.quality;
}

// Steps 6 to 9: the kit's output, empty when the encode failed.
std::vector<uint8_t> encode_pixels(const PackedJpegDecode& d, ImageJob* job, JpegKitSubsampling* mode) {
    JpegKitParams params;
    std::vector<uint8_t> out;
    if (!collect_metadata(d, *job, &params)) return out;
    *mode = choose_subsampling(d.source_components, job);
    job->options.quality = static_cast<uint8_t>(clamp_quality(*job));
    params.subsampling = *mode;
    params.optimize_huffman = job->options.jpg_level != 0;
    params.adaptive_quantization = true;
    params.adaptive_bias = true;
    params.trellis = true;
    params.quality = job->options.quality;
    params.max_memory_bytes = static_cast<size_t>(jpeg_limits().max_codec_memory);
    const size_t stride = size_t{job->width} * 3;
    if (encode_jpeg_kit(d.pixels.data(), static_cast<int>(job->width), static_cast<int>(job->height), stride,
                        params, &out) != JpegKitStatus::ok)
        out.clear();
    if (!out.empty()) job->best_size = static_cast<uint32_t>(out.size());
    return out;
}

// Step 10 without preview: replaces the input when the result is smaller.
// True when it did, so that the follow-up transcode may run.
bool replace_when_smaller(const std::vector<uint8_t>& bytes, const JpegShape& shape,
                          const std::filesystem::path& path, ImageJob* job) {
    if (job->best_size >= job->file_size) return false;
    write_jpeg_result(bytes, shape, path, input_stamp(*job), job);
    if (job->status != 0 || job->input_changed) return false;
    // The follow-up transcode checks the stamp of the file it now reads:
    // the one this write left.
    const std::optional<InputStamp> now = current_stamp(path);
    if (!now) return false;
    job->file_stamp = file_stamp_of(*now);
    return true;
}

// Step 12 without preview: the level's scan structure over the result.
void run_followup_transcode(const std::filesystem::path& path, ImageJob* job) {
    if (job->options.jpg_level < 2) return;
    job->file_size = job->best_size;
    transcode_jpeg(path, path, job);
}

}  // namespace

unsigned encode_lossy_jpeg(const std::filesystem::path& path, ImageJob* job, LossyCause cause) {
    const bool turning = job->options.rotate && job->exif_orientation != 1;
    PackedJpegDecode decode;
    if (!decode_source(path, &decode, job) || (turning && !turn_by_orientation(&decode, job))) {
        job->status = pipeline_status::damaged;
        return job->status;
    }
    if (cause == LossyCause::turn_only) cap_quality_at_source(decode, job);
    if (!prepare_pixels(&decode, job)) return job->status;

    JpegKitSubsampling mode = JpegKitSubsampling::yuv420;
    const std::vector<uint8_t> result = encode_pixels(decode, job, &mode);
    if (result.empty()) return job->status;
    const JpegShape shape{job->width, job->height, mode == JpegKitSubsampling::gray ? 1 : 3};

    if (job->options.preview) {
        decode.decoder.info.reset();
        if (!write_preview_file(preview_result_jpg_name, result.data(), result.size())) {
            job->status = pipeline_status::preview_write_failed;
            return job->status;
        }
        make_preview_from_jpeg(preview_file_path(preview_result_jpg_name), job);
        return job->status;
    }
    const bool replaced = replace_when_smaller(result, shape, path, job);
    decode.decoder.info.reset();
    if (replaced) {
        run_followup_transcode(path, job);
    } else if (turning && job->status == 0 && !job->input_changed) {
        job->status = turn_not_done;  // the turned file would be larger
    }
    return job->status;
}

}  // namespace tolvar
