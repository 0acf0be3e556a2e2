#include "core/jpg/encode_lossy_jpeg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/image/job_image_services.h"
#include "core/image/resize.h"
#include "core/image/srgb.h"
#include "core/jpg/collect_jpeg_metadata.h"
#include "core/jpg/encoder_kit/jpeg_kit.h"
#include "core/jpg/jpeg_codec.h"
#include "core/jpg/jpeg_limits.h"
#include "core/jpg/jpeg_pixel_stats.h"
#include "core/jpg/jpeg_result.h"
#include "core/jpg/jpeg_segments.h"
#include "core/jpg/make_preview_from_jpeg.h"
#include "core/jpg/read_jpeg_file.h"
#include "core/jpg/transcode_jpeg.h"
#include "core/platform/app_data.h"
#include "core/platform/fd_io.h"
#include "core/platform/file_info.h"
#include "core/platform/safe_write.h"
#include "core/platform/temp_file.h"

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
// Name stem of the rotation scratch file in the application-data folder.
constexpr char rotation_scratch_stem[] = "lossy-rotation.jpg";

// Quality rules on the IJG scale.
constexpr int red_edges_for_full_chroma = 2;     // from here on chroma stays full
constexpr int red_edges_for_lower_quality = 29;  // below this a few red edges cost 3 quality
constexpr int same_percent_for_full_chroma = 69;
constexpr int red_edge_quality_drop = 3;
constexpr int highest_requested_quality = 98;  // above: encoded at 99
constexpr int top_quality = 99;
constexpr int busy_quality_floor = 70;
constexpr int calm_quality_floor = 80;

// The decoder, its input bytes and the packed pixels: all live until the
// road ends, because the saved segments and the ICC profile are read from
// the decoder after the pixels are in.
struct LossyDecode {
    std::vector<uint8_t> bytes;
    JpegDecoder decoder;
    std::vector<uint8_t> pixels;
    int source_components = 0;
};

struct StartStep {
    j_decompress_ptr codec;
};

void start_step(void* arg) {
    jpeg_start_decompress(static_cast<StartStep*>(arg)->codec);
}

// Reads `rows` scanlines; the first `packed_row` bytes of each go to `packed`.
struct ScanStep {
    j_decompress_ptr codec;
    uint8_t* packed;
    uint8_t* row;
    size_t packed_row;
    uint32_t rows;
};

void scan_step(void* arg) {
    auto* s = static_cast<ScanStep*>(arg);
    for (uint32_t y = 0; y < s->rows; ++y) {
        JSAMPROW rows[1] = {s->row};
        if (jpeg_read_scanlines(s->codec, rows, 1) != 1) break;
        std::memcpy(s->packed + y * s->packed_row, s->row, s->packed_row);
    }
}

// Step 1: orientation applied losslessly, partial edge blocks trimmed, into
// a scratch file. False (status set) when the road cannot go on.
bool run_rotation_prepass(const std::filesystem::path& path, TempFile* scratch, ImageJob* job) {
    if (!scratch->create_for(local_app_data_dir(), rotation_scratch_stem)) {
        job->status = 1;
        return false;
    }
    scratch->close();
    const uint8_t level = job->jpg_level;
    job->transform_trim = 1;
    job->jpg_level = 0;
    transcode_jpeg(path, scratch->path(), job);
    job->jpg_level = level;
    job->transform_trim = 0;
    return job->status == 0;
}

bool read_source(const std::filesystem::path& source, bool whole_file, const ImageJob& job,
                 std::vector<uint8_t>* bytes) {
    if (whole_file) return read_jpeg_file(source, bytes);
    return read_jpeg_file_prefix(source, job.file_size, bytes);
}

// Step 3, first half: header, scale and output colour space, start.
bool start_decode(LossyDecode* d, ImageJob* job) {
    if (!d->decoder.create()) return false;
    if (!read_jpeg_header(&d->decoder, d->bytes, save_every_app_segment)) return false;
    j_decompress_ptr codec = d->decoder.get();
    const uint64_t pixels = uint64_t{codec->image_width} * codec->image_height;
    if (pixels == 0 || pixels > jpeg_limits().max_pixels) return false;
    d->source_components = codec->num_components;
    if (codec->num_components == 1) codec->out_color_space = JCS_RGB;
    codec->scale_num = 1;
    codec->scale_denom = job->scale_denom == 0 ? 1 : job->scale_denom;
    StartStep start{codec};
    return run_jpeg_step(&d->decoder.hook, start_step, &start);
}

// Step 3, second half: the packed buffer and the job's size fields.
bool read_pixels(LossyDecode* d, ImageJob* job) {
    j_decompress_ptr codec = d->decoder.get();
    const unsigned denom = codec->scale_denom;
    job->width = codec->image_width / denom;
    job->height = codec->image_height / denom;
    job->pixel_stride = static_cast<uint8_t>(codec->output_components);
    job->pixel_count = job->width * job->height;
    if (job->pixel_count == 0 || job->width > codec->output_width || job->height > codec->output_height)
        return false;
    const size_t packed_row = size_t{job->width} * job->pixel_stride;
    d->pixels.assign(packed_row * job->height + decoded_slack_bytes, 0);
    std::vector<uint8_t> row(size_t{codec->output_width} * codec->output_components);
    ScanStep scan{codec, d->pixels.data(), row.data(), packed_row, job->height};
    if (!run_jpeg_step(&d->decoder.hook, scan_step, &scan)) return false;
    if (d->decoder.hook.damaged_data) return false;
    const jpeg_component_info& first = codec->comp_info[0];
    job->chroma_subsampled = first.h_samp_factor == 2 || first.v_samp_factor == 2 ? 1 : 0;
    return true;
}

bool decode_source(const std::filesystem::path& source, bool whole_file, LossyDecode* d, ImageJob* job) {
    if (!read_source(source, whole_file, *job, &d->bytes)) return false;
    return start_decode(d, job) && read_pixels(d, job);
}

// Steps 4 and 5. False when the image keeps four bytes per pixel.
bool prepare_pixels(LossyDecode* d, ImageJob* job) {
    if (job->resize != 0) {
        job->alpha_in_stats = 0;
        if (!resize_job_pixels(d->pixels.data(), job)) return false;
    } else {
        measure_jpeg_pixel_stats(d->pixels.data(), job->pixel_count, job->pixel_stride, job);
        if (job->is_gray) job->to_srgb = 0;
    }
    if (job->has_iccp && job->to_srgb) convert_job_pixels_to_srgb(d->decoder.get(), d->pixels.data(), job);
    return job->pixel_stride == 3;
}

// Step 6. False when the collected blocks do not form segments.
bool collect_metadata(const LossyDecode& d, const ImageJob& job, JpegKitParams* params) {
    if (job.strip_mode == 2) return true;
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
            job->stat_same < same_percent_for_full_chroma && job->quality_unset)
            job->quality = static_cast<uint8_t>(std::max(0, job->quality - red_edge_quality_drop));
    }
    if (job->to_grayscale || source_components == 1 || job->is_gray) mode = JpegKitSubsampling::gray;
    if (job->chroma_subsampled) mode = JpegKitSubsampling::yuv420;
    return mode;
}

// Step 8.
int clamp_quality(const ImageJob& job) {
    if (job.quality > highest_requested_quality) return top_quality;
    const int floor = job.busy_image ? busy_quality_floor : calm_quality_floor;
    return job.quality < floor ? floor : job.quality;
}

// Steps 6 to 9: the kit's output, empty when the encode failed.
std::vector<uint8_t> encode_pixels(const LossyDecode& d, ImageJob* job, JpegKitSubsampling* mode) {
    JpegKitParams params;
    std::vector<uint8_t> out;
    if (!collect_metadata(d, *job, &params)) return out;
    *mode = choose_subsampling(d.source_components, job);
    job->quality = static_cast<uint8_t>(clamp_quality(*job));
    params.subsampling = *mode;
    params.optimize_huffman = job->jpg_level != 0;
    params.adaptive_quantization = true;
    params.adaptive_bias = true;
    params.trellis = true;
    params.quality = job->quality;
    params.max_memory_bytes = static_cast<size_t>(jpeg_limits().max_codec_memory);
    const size_t stride = size_t{job->width} * 3;
    if (encode_jpeg_kit(d.pixels.data(), static_cast<int>(job->width), static_cast<int>(job->height), stride,
                        params, &out) != JpegKitStatus::ok)
        out.clear();
    if (!out.empty()) job->best_size = static_cast<uint32_t>(out.size());
    return out;
}

std::filesystem::path preview_result_path() {
    return local_app_data_dir() / lossy_jpeg_preview_name;
}

// The preview result file is our own: written whole to a fresh temporary
// file beside it, then renamed over it, so no reader sees half a file.
void write_preview_result(const std::vector<uint8_t>& bytes, ImageJob* job) {
    const std::filesystem::path target = preview_result_path();
    TempFile temp;
    std::error_code error;
    const bool written = temp.create_for(target.parent_path(), target.filename().string()) &&
                         write_all_at(temp.fd(), bytes.data(), bytes.size(), 0) && temp.close();
    if (written) std::filesystem::rename(temp.path(), target, error);
    if (!written || error) {
        job->status = 1;
        return;
    }
    temp.release();
}

// Step 10 without preview: replaces the input when the result is smaller.
// True when it did, so that the follow-up transcode may run.
bool replace_when_smaller(const std::vector<uint8_t>& bytes, const JpegShape& shape,
                          const std::filesystem::path& path, ImageJob* job) {
    if (job->best_size >= job->file_size) return false;
    const InputStamp stamp{job->file_size, job->file_mtime_ns, true};
    write_jpeg_result(bytes, shape, path, stamp, job);
    if (job->status != 0 || job->input_changed) return false;
    // The follow-up transcode checks the stamp of the file it now reads.
    if (const auto mtime = modification_time(path))
        job->file_mtime_ns = int64_t{mtime->tv_sec} * 1000000000 + mtime->tv_nsec;
    return true;
}

// Step 12 without preview: the level's scan structure over the result.
void run_followup_transcode(const std::filesystem::path& path, ImageJob* job) {
    if (job->jpg_level < 2) return;
    job->file_size = job->best_size;
    transcode_jpeg(path, path, job);
}

}  // namespace

unsigned encode_lossy_jpeg(const std::filesystem::path& path, ImageJob* job) {
    TempFile scratch;
    if (job->rotate && !run_rotation_prepass(path, &scratch, job)) return job->status;
    if (job->resize != 0) plan_job_scale(job);

    const bool from_scratch = job->rotate && !scratch.path().empty();
    LossyDecode decode;
    if (!decode_source(from_scratch ? scratch.path() : path, from_scratch, &decode, job)) {
        job->status = 1;
        return job->status;
    }
    if (!prepare_pixels(&decode, job)) return job->status;

    JpegKitSubsampling mode = JpegKitSubsampling::yuv420;
    const std::vector<uint8_t> result = encode_pixels(decode, job, &mode);
    if (result.empty()) return job->status;
    const JpegShape shape{job->width, job->height, mode == JpegKitSubsampling::gray ? 1 : 3};

    if (job->preview) {
        write_preview_result(result, job);
        decode.decoder.info.reset();
        if (job->status == 0) make_preview_from_jpeg(preview_result_path(), job);
        return job->status;
    }
    const bool replaced = replace_when_smaller(result, shape, path, job);
    decode.decoder.info.reset();
    scratch = TempFile{};
    if (replaced) run_followup_transcode(path, job);
    return job->status;
}

}  // namespace tolvar
