#include "core/jpg/lossless/transcode_jpeg.h"

#include <vector>

#include "core/job/status_codes.h"
#include "core/jpg/lossless/encode_jpeg_coefficients.h"
#include "core/jpg/lossless/filter_jpeg_markers.h"
#include "core/jpg/lossless/same_jpeg_coefficients.h"
#include "core/jpg/read/jpeg_codec.h"
#include "core/jpg/read/jpeg_limits.h"
#include "core/jpg/read/jpeg_result.h"
#include "core/jpg/read/read_jpeg_file.h"
#include "core/preview/preview_files.h"

namespace tolvar {

namespace {

struct RequestStep {
    j_decompress_ptr codec;
    JpegTransformPlan* plan;
    bool accepted;
};

void request_step(void* arg) {
    auto* s = static_cast<RequestStep*>(arg);
    s->accepted = request_jpeg_transform(s->codec, s->plan);
}

struct ReadStep {
    j_decompress_ptr codec;
    JpegTransformPlan* plan;  // null: no transform
    jvirt_barray_ptr* arrays;
};

void read_coefficients_step(void* arg) {
    auto* s = static_cast<ReadStep*>(arg);
    s->arrays = jpeg_read_coefficients(s->codec);
    if (s->plan != nullptr) execute_jpeg_transform(s->codec, s->arrays, s->plan);
}

// The rotation pre-pass writes into a scratch file of our own, which no one
// else changes; the input itself is replaced only as it was read.
InputStamp input_stamp(const std::filesystem::path& source_path, const std::filesystem::path& target_path,
                       const ImageJob& job) {
    InputStamp stamp = tolvar::input_stamp(job);
    stamp.checked = source_path == target_path;
    return stamp;
}

// The quick first pass of a gray conversion before the scan search.
constexpr uint8_t quick_first_level = 0;

// A turn the job asked for that could not be written counts as failed.
constexpr uint8_t turn_not_done = pipeline_status::turn_not_smaller;

bool ask_library(JpegDecoder* decoder, JpegTransformPlan* plan, bool* accepted) {
    RequestStep step{decoder->get(), plan, false};
    if (!run_jpeg_step(&decoder->hook, request_step, &step)) return false;
    *accepted = step.accepted;
    return true;
}

// What the library accepted of the request.
struct TransformChoice {
    bool transforming = false;         // a transform runs
    bool grayscale = false;            // the result keeps the luma only
    bool orientation_applied = false;  // the pixels now stand as the Exif segment said: it goes
    RotationOutcome rotation = RotationOutcome::not_asked;
};

// Asks for the rotation or gray conversion the request wants. A refused gray
// conversion is no failure: the file goes without it. A refused turn that
// was asked for ends the transcode with `needs_trimming`. Returns false
// only when the library failed.
bool request_transform(JpegDecoder* decoder, const TranscodeRequest& request, bool grayscale,
                       JpegTransformPlan* plan, TransformChoice* choice) {
    choice->grayscale = grayscale;
    if (!request.rotate && !grayscale) return true;
    // When every segment is kept as it is ("-nostrip"), the Exif segment
    // goes on naming the orientation: a gray conversion must not apply it
    // as well, or viewers would turn the image twice.
    const bool apply_orientation =
        request.rotate || request.trim || request.keep.strip_mode != StripMode::keep_all;
    plan->transform =
        apply_orientation ? transform_for_orientation(request.orientation) : JpegTransform::none;
    plan->perfect = !request.trim;
    plan->trim = request.trim;
    plan->grayscale = grayscale;
    bool accepted = false;
    if (!ask_library(decoder, plan, &accepted)) return false;
    if (!accepted && plan->grayscale) {
        // The gray conversion goes; the turn may still be possible alone.
        choice->grayscale = false;
        plan->grayscale = false;
        if (!ask_library(decoder, plan, &accepted)) return false;
    }
    const bool turn_asked = request.rotate && plan->transform != JpegTransform::none;
    if (!accepted) {
        // The turn is left to the caller, which knows whether loss is allowed.
        if (turn_asked) choice->rotation = RotationOutcome::needs_trimming;
        return true;
    }
    choice->transforming = true;
    if (turn_asked) choice->rotation = RotationOutcome::turned;
    choice->orientation_applied = apply_orientation && request.orientation != 1;
    return true;
}

}  // namespace

TranscodeRequest transcode_request(const JpegPlan& plan, const JobOptions& options, const ImageFacts& facts) {
    TranscodeRequest request;
    request.level = plan.level;
    request.rotate = plan.rotate;
    request.grayscale = facts.is_gray != 0;
    request.orientation = plan.orientation;
    request.keep = {.strip_mode = options.strip_mode,
                    .exif = plan.keep_exif,
                    .icc = facts.keep_iccp != 0,
                    .to_srgb = plan.colours == JpegColours::to_srgb};
    return request;
}

TranscodeOutcome transcode_jpeg(const std::filesystem::path& source_path,
                                const std::filesystem::path& target_path, const TranscodeRequest& request,
                                ImageJob* job) {
    TransformChoice choice;
    // A file the library cannot read, or reads only with filler in place of
    // damaged or missing data, is a failed file, left as it is.
    auto fail = [&] { return TranscodeOutcome{choice.rotation, {pipeline_status::damaged}}; };
    std::vector<uint8_t> bytes;
    if (!read_jpeg_file_prefix(source_path, job->file_size, &bytes)) return fail();
    JpegDecoder decoder;
    if (!decoder.create()) return fail();
    j_decompress_ptr codec = decoder.get();
    if (!read_jpeg_header(&decoder, bytes, save_every_app_segment)) return fail();
    const uint64_t pixels = uint64_t{codec->image_width} * codec->image_height;
    if (pixels == 0 || pixels > jpeg_limits().max_pixels) return fail();

    // A gray three-component image keeps only its luma; the orientation is
    // applied with it, as the Exif segment goes.
    const bool grayscale = request.grayscale && codec->num_components != 1;
    JpegTransformPlan plan;
    if (!request_transform(&decoder, request, grayscale, &plan, &choice)) return fail();
    if (choice.rotation == RotationOutcome::needs_trimming) return {choice.rotation, {}};
    const bool transforming = choice.transforming;

    ReadStep read{codec, transforming ? &plan : nullptr, nullptr};
    if (!run_jpeg_step(&decoder.hook, read_coefficients_step, &read)) return fail();
    // Filler the library put in place of damaged or missing data is not the
    // image, and a file the library warns about is not sound: such a file is
    // left as it is. The coefficients were read up to the end marker.
    if (decoder.hook.damaged_data || decoder.hook.image_warnings != 0) return fail();

    const std::vector<JpegSegment> segments = saved_segments(codec);
    MetadataKeep keep = request.keep;
    if (choice.orientation_applied) keep.exif = false;
    const std::vector<bool> kept = filter_jpeg_markers(segments, keep);
    CoefficientSource source;
    source.decoder = codec;
    source.arrays = transforming ? plan.output_arrays() : read.arrays;
    source.transform = transforming ? &plan : nullptr;
    source.segments = &segments;
    source.keep = &kept;

    // A gray conversion at the searching levels runs a quick first pass at
    // level 0; the search then works on the one-component file.
    const bool second_pass = choice.grayscale && request.level > 2;
    const uint8_t first_level = second_pass ? quick_first_level : request.level;

    std::vector<uint8_t> result;
    if (!encode_at_jpeg_level(source, first_level, job->file_size, &result)) return fail();
    job->best_size = static_cast<uint32_t>(result.size());
    if (second_pass) {
        decoder.info.reset();
        bytes.clear();
        const InputStamp stamp = input_stamp(source_path, target_path, *job);
        return {choice.rotation, retranscode_jpeg(result, target_path, stamp, request.level, job)};
    }
    if (result.size() < job->file_size || request.trim) {
        // One decode of the result: its coefficients against those read.
        const JpegResultCheck holds = [&](const std::vector<uint8_t>& b) {
            return holds_jpeg_coefficients(source, b);
        };
        const InputStamp stamp = input_stamp(source_path, target_path, *job);
        return {choice.rotation, write_jpeg_result(result, holds, target_path, stamp)};
    }
    // A turn that would make the file larger was not done.
    if (choice.rotation == RotationOutcome::turned) return {choice.rotation, {turn_not_done}};
    return {choice.rotation, {}};
}

}  // namespace tolvar
