#include "core/jpg/transcode_jpeg.h"

#include <vector>

#include "core/job/status_codes.h"
#include "core/jpg/encode_at_jpeg_level.h"
#include "core/jpg/filter_jpeg_markers.h"
#include "core/jpg/jpeg_codec.h"
#include "core/jpg/jpeg_limits.h"
#include "core/jpg/jpeg_result.h"
#include "core/jpg/read_jpeg_file.h"
#include "core/jpg/retranscode_jpeg.h"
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

// The image the transcode writes: the source's, or the transform's output.
JpegShape result_shape(j_decompress_ptr codec, const JpegTransformPlan* plan) {
    if (plan != nullptr) return {plan->output_width, plan->output_height, plan->components};
    return {codec->image_width, codec->image_height, codec->num_components};
}

// A turn the job asked for that could not be written counts as failed.
constexpr uint8_t turn_not_done = pipeline_status::turn_not_smaller;

bool request(JpegDecoder* decoder, JpegTransformPlan* plan, bool* accepted) {
    RequestStep step{decoder->get(), plan, false};
    if (!run_jpeg_step(&decoder->hook, request_step, &step)) return false;
    *accepted = step.accepted;
    return true;
}

// Asks for the rotation or gray conversion the job wants. A refused gray
// conversion is no failure: the file goes without it. A refused turn that
// was asked for ends the transcode with `needs_trimming`. `transforming`
// says whether a transform runs. Returns false only when the library failed.
bool request_transform(JpegDecoder* decoder, ImageJob* job, JpegTransformPlan* plan, bool* transforming,
                       RotationOutcome* rotation) {
    *transforming = false;
    *rotation = RotationOutcome::not_asked;
    if (!job->options.rotate && !job->to_grayscale) return true;
    // When every segment is kept as it is ("-nostrip"), the Exif segment
    // goes on naming the orientation: a gray conversion must not apply it
    // as well, or viewers would turn the image twice.
    const bool apply_orientation = job->options.rotate || job->transform_trim || job->options.strip_mode != 0;
    plan->transform =
        apply_orientation ? transform_for_orientation(job->exif_orientation) : JpegTransform::none;
    plan->perfect = !job->transform_trim;
    plan->trim = job->transform_trim != 0;
    plan->grayscale = job->to_grayscale != 0;
    bool accepted = false;
    if (!request(decoder, plan, &accepted)) return false;
    if (!accepted && plan->grayscale) {
        // The gray conversion goes; the turn may still be possible alone.
        job->to_grayscale = 0;
        plan->grayscale = false;
        if (!request(decoder, plan, &accepted)) return false;
    }
    const bool turn_asked = job->options.rotate && plan->transform != JpegTransform::none;
    if (!accepted) {
        // The turn is left to the caller, which knows whether loss is allowed.
        if (turn_asked)
            *rotation = RotationOutcome::needs_trimming;
        else
            job->options.rotate = 0;
        return true;
    }
    *transforming = true;
    if (turn_asked) *rotation = RotationOutcome::turned;
    if (apply_orientation && job->exif_orientation != 1) {
        job->exif_orientation = 1;
        job->keep_exif = 0;
    }
    return true;
}

}  // namespace

RotationOutcome transcode_jpeg(const std::filesystem::path& source_path,
                               const std::filesystem::path& target_path, ImageJob* job) {
    RotationOutcome rotation = RotationOutcome::not_asked;
    // A file the library cannot read, or reads only with filler in place of
    // damaged or missing data, is a failed file, left as it is.
    auto fail = [&] {
        job->status = pipeline_status::damaged;
        return rotation;
    };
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
    if (job->is_gray && codec->num_components != 1) job->to_grayscale = 1;
    JpegTransformPlan plan;
    bool transforming = false;
    if (!request_transform(&decoder, job, &plan, &transforming, &rotation)) return fail();
    if (rotation == RotationOutcome::needs_trimming) return rotation;

    ReadStep read{codec, transforming ? &plan : nullptr, nullptr};
    if (!run_jpeg_step(&decoder.hook, read_coefficients_step, &read)) return fail();
    // Filler the library put in place of damaged or missing data is not the
    // image, and a file the library warns about is not sound: such a file is
    // left as it is. The coefficients were read up to the end marker.
    if (decoder.hook.damaged_data || decoder.hook.image_warnings != 0) return fail();
    const JpegShape shape = result_shape(codec, transforming ? &plan : nullptr);

    const std::vector<JpegSegment> segments = saved_segments(codec);
    const std::vector<bool> keep = filter_jpeg_markers(segments, *job);
    CoefficientSource source;
    source.decoder = codec;
    source.arrays = transforming ? plan.output_arrays() : read.arrays;
    source.transform = transforming ? &plan : nullptr;
    source.segments = &segments;
    source.keep = &keep;

    // A gray conversion at the searching levels runs a quick first pass at
    // level 0; the search then works on the one-component file.
    const bool second_pass = job->to_grayscale && job->options.jpg_level > 2;
    ImageJob first_pass = *job;
    if (second_pass) first_pass.options.jpg_level = 0;

    std::vector<uint8_t> result;
    if (!encode_at_jpeg_level(source, first_pass, &result)) return fail();
    job->best_size = static_cast<uint32_t>(result.size());
    if (second_pass) {
        decoder.info.reset();
        bytes.clear();
        retranscode_jpeg(result, shape, target_path, input_stamp(source_path, target_path, *job), job);
        return rotation;
    }
    if (result.size() < job->file_size || job->transform_trim) {
        write_jpeg_result(result, shape, target_path, input_stamp(source_path, target_path, *job), job);
    } else if (rotation == RotationOutcome::turned) {
        job->status = turn_not_done;  // the turn would make the file larger
    }
    return rotation;
}

}  // namespace tolvar
