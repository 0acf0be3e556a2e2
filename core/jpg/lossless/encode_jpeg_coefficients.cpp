/*
 * Writes the coefficient arrays of a JPEG that was already read into a new JPEG in memory, without
 * going through pixels. encode_jpeg_coefficients settles the Adobe marker question, runs
 * encode_step under the error hook and then merges the table segments of the result.
 * written_jpeg_frame sets up a compressor through the same copy_frame_parameters, so it reports
 * the frame an encode would have without writing one.
 */
#include "core/jpg/lossless/encode_jpeg_coefficients.h"

#include <algorithm>
#include <iterator>

#include "core/jpg/lossless/merge_jpeg_table_segments.h"
#include "core/jpg/read/jpeg_codec.h"
#include "core/jpg/read/jpeg_memory_destination.h"

namespace tolvar {

namespace {

// run_jpeg_step hands its callback a single pointer, so the arguments travel in this struct; it
// owns none of what it points to.
struct EncodeStep {
    const CoefficientSource* source;
    uint8_t level;
    const std::vector<jpeg_scan_info>* script;
    bool adobe_marker;
    j_compress_ptr target;
    JpegMemoryDestination* dest;
    std::vector<uint8_t>* out;
};

// The image's frame as the source gives it, moved by the transform.
void copy_frame_parameters(const CoefficientSource& source, j_compress_ptr target) {
    // The transform adjusts the parameters copied here, so the copy must come first.
    jpeg_copy_critical_parameters(source.decoder, target);
    if (source.transform != nullptr)
        adjust_jpeg_transform_parameters(*source.transform, source.decoder, target);
}

// Runs inside run_jpeg_step: no object with a destructor lives here.
void encode_step(void* arg) {
    auto* s = static_cast<EncodeStep*>(arg);
    j_compress_ptr target = s->target;
    copy_frame_parameters(*s->source, target);
    // Must follow the frame copy, which resets the compressor to library defaults and sets the
    // components a progression is built from.
    apply_jpeg_level(target, s->level);
    if (s->script != nullptr) {
        target->optimize_coding = TRUE;
        // An empty script drops the progression the level may have set and gives a sequential
        // file; a null script keeps the level's own scans.
        target->scan_info = s->script->empty() ? nullptr : s->script->data();
        target->num_scans = static_cast<int>(s->script->size());
    }
    // Set after apply_jpeg_level, which turns the flag off.
    if (s->adobe_marker) target->write_Adobe_marker = TRUE;
    use_memory_destination(target, s->dest, s->out);
    // Starts the file; the coefficients themselves are coded in jpeg_finish_compress, so the kept
    // segments have to be written between the two calls.
    jpeg_write_coefficients(target, s->source->arrays);
    if (s->source->segments != nullptr && s->source->keep != nullptr) {
        const std::vector<JpegSegment>& segments = *s->source->segments;
        for (size_t i = 0; i < segments.size(); ++i) {
            // keep runs parallel to segments and needs an entry for each of them.
            if (!(*s->source->keep)[i]) continue;
            jpeg_write_marker(target, segments[i].marker, segments[i].data,
                              static_cast<unsigned int>(segments[i].length));
        }
    }
    jpeg_finish_compress(target);
}

struct FrameStep {
    const CoefficientSource* source;
    j_compress_ptr target;
};

void frame_step(void* arg) {
    auto* s = static_cast<FrameStep*>(arg);
    copy_frame_parameters(*s->source, s->target);
}

JpegFrame frame_of(j_compress_ptr c) {
    JpegFrame frame;
    frame.width = c->image_width;
    frame.height = c->image_height;
    frame.components = c->num_components;
    frame.color_space = c->jpeg_color_space;
    for (int ci = 0; ci < c->num_components; ++ci) {
        const jpeg_component_info& info = c->comp_info[ci];
        JpegFrameComponent& component = frame.component[ci];
        component.id = info.component_id;
        component.h_samp = info.h_samp_factor;
        component.v_samp = info.v_samp_factor;
        const JQUANT_TBL* table = c->quant_tbl_ptrs[info.quant_tbl_no];
        // Copied by value, because the table belongs to the compressor, which is gone once
        // written_jpeg_frame returns.
        std::copy(std::begin(table->quantval), std::end(table->quantval), component.quant.begin());
    }
    return frame;
}

bool writes_app14(const CoefficientSource& source) {
    // The same condition as in encode_step: without both lists no segment is written, so none can
    // carry the marker.
    if (source.segments == nullptr || source.keep == nullptr) return false;
    for (size_t i = 0; i < source.segments->size(); ++i)
        if ((*source.keep)[i] && (*source.segments)[i].marker == marker_app14) return true;
    return false;
}

}  // namespace

bool needs_adobe_marker(const CoefficientSource& source) {
    j_decompress_ptr d = source.decoder;
    if (source.transform != nullptr && source.transform->grayscale) return false;
    if (d->num_components == 3) {
        // Without JFIF or Adobe segments, a decoder reads "R", "G", "B"
        // component identifiers as RGB and anything else as YCbCr.
        const bool rgb_ids = d->comp_info[0].component_id == 'R' && d->comp_info[1].component_id == 'G' &&
                             d->comp_info[2].component_id == 'B';
        // Identifiers 1, 2, 3 with YCbCr data need no marker, but the same identifiers with RGB
        // data do, as do "R", "G", "B" with YCbCr data.
        return d->jpeg_color_space != (rgb_ids ? JCS_RGB : JCS_YCbCr);
    }
    // Four components without an Adobe segment are read as CMYK, so YCCK has to be declared.
    if (d->num_components == 4) return d->jpeg_color_space != JCS_CMYK;
    return false;
}

bool written_jpeg_frame(const CoefficientSource& source, JpegFrame* frame) {
    JpegEncoder encoder;
    if (!encoder.create()) return false;
    FrameStep step{&source, encoder.get()};
    // On failure the caller's frame is left untouched.
    if (!run_jpeg_step(&encoder.hook, frame_step, &step)) return false;
    *frame = frame_of(encoder.get());
    return true;
}

bool encode_jpeg_coefficients(const CoefficientSource& source, uint8_t level,
                              const std::vector<jpeg_scan_info>* script, std::vector<uint8_t>* out) {
    JpegEncoder encoder;
    if (!encoder.create()) return false;
    // The segments written must keep the colour space readable; when they
    // do not carry an Adobe segment and one is needed, the library adds its own.
    const bool adobe_marker = !writes_app14(source) && needs_adobe_marker(source);
    JpegMemoryDestination dest;
    EncodeStep step{&source, level, script, adobe_marker, encoder.get(), &dest, out};
    if (!run_jpeg_step(&encoder.hook, encode_step, &step)) {
        // A failed step may have left part of a file in out. When create fails above, out keeps
        // what it held before.
        out->clear();
        return false;
    }
    // The library's own output is always complete; should its framing ever
    // not be, the bytes stay as written.
    merge_jpeg_table_segments(out);
    return true;
}

}  // namespace tolvar
