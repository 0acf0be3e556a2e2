#include "core/jpg/lossless/same_jpeg_coefficients.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/jpg/read/jpeg_codec.h"

namespace tolvar {

namespace {

// The frame a decoder read; false when a component has no quantization
// table.
bool read_frame(j_decompress_ptr d, JpegFrame* frame) {
    frame->width = d->image_width;
    frame->height = d->image_height;
    frame->components = d->num_components;
    frame->color_space = d->jpeg_color_space;
    for (int ci = 0; ci < d->num_components; ++ci) {
        const jpeg_component_info& info = d->comp_info[ci];
        if (info.quant_table == nullptr) return false;
        JpegFrameComponent& component = frame->component[ci];
        component.id = info.component_id;
        component.h_samp = info.h_samp_factor;
        component.v_samp = info.v_samp_factor;
        std::copy(std::begin(info.quant_table->quantval), std::end(info.quant_table->quantval),
                  component.quant.begin());
    }
    return true;
}

// Coefficient arrays and the codec whose memory manager holds them.
struct Coefficients {
    j_common_ptr owner;
    jvirt_barray_ptr* arrays;
    JpegErrorHook* hook;
};

Coefficients coefficients_of(JpegDecoder* decoder, jvirt_barray_ptr* arrays) {
    return {reinterpret_cast<j_common_ptr>(decoder->get()), arrays, &decoder->hook};
}

struct CompareStep {
    Coefficients expected;
    Coefficients read;
    j_decompress_ptr read_codec;  // gives the blocks each component has
    bool same;
};

// Row by row through the library's virtual arrays, one block row of each
// side accessed at a time. The arrays may hold padding beyond a
// component's blocks; only the blocks the file codes are compared.
void compare_step(void* arg) {
    auto* s = static_cast<CompareStep*>(arg);
    s->same = false;
    for (int c = 0; c < s->read_codec->num_components; ++c) {
        const jpeg_component_info& component = s->read_codec->comp_info[c];
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY a = (*s->expected.owner->mem->access_virt_barray)(
                s->expected.owner, s->expected.arrays[c], row, 1, FALSE);
            JBLOCKARRAY b =
                (*s->read.owner->mem->access_virt_barray)(s->read.owner, s->read.arrays[c], row, 1, FALSE);
            if (std::memcmp(a[0], b[0], sizeof(JBLOCK) * component.width_in_blocks) != 0) return;
        }
    }
    s->same = true;
}

// A library error in the read side's arrays returns to this step, one in
// the expected side's to the caller's.
void compare_guarded_step(void* arg) {
    auto* s = static_cast<CompareStep*>(arg);
    if (!run_jpeg_step(s->read.hook, compare_step, s)) s->same = false;
}

bool same_blocks(const Coefficients& expected, const Coefficients& read, j_decompress_ptr read_codec) {
    CompareStep compare{expected, read, read_codec, false};
    return run_jpeg_step(expected.hook, compare_guarded_step, &compare) && compare.same;
}

// Reads `bytes` whole; null unless the library read them without an error,
// damaged data or a warning about the image (a short scan, a bad marker
// mean it filled something in).
jvirt_barray_ptr* read_cleanly(JpegDecoder* decoder, const std::vector<uint8_t>& bytes, JpegFrame* frame) {
    jvirt_barray_ptr* arrays = read_jpeg_coefficients(decoder, bytes);
    if (arrays == nullptr || decoder->hook.image_warnings != 0 || !read_frame(decoder->get(), frame))
        return nullptr;
    return arrays;
}

}  // namespace

bool same_jpeg_coefficients(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
    JpegDecoder first_decoder;
    JpegDecoder second_decoder;
    JpegFrame first_frame;
    JpegFrame second_frame;
    jvirt_barray_ptr* first_arrays = read_cleanly(&first_decoder, first, &first_frame);
    jvirt_barray_ptr* second_arrays = read_cleanly(&second_decoder, second, &second_frame);
    if (first_arrays == nullptr || second_arrays == nullptr || !(first_frame == second_frame)) return false;
    return same_blocks(coefficients_of(&first_decoder, first_arrays),
                       coefficients_of(&second_decoder, second_arrays), second_decoder.get());
}

bool holds_jpeg_coefficients(const CoefficientSource& source, const std::vector<uint8_t>& output) {
    JpegFrame written;
    if (!written_jpeg_frame(source, &written)) return false;
    JpegDecoder decoder;
    JpegFrame frame;
    jvirt_barray_ptr* arrays = read_cleanly(&decoder, output, &frame);
    if (arrays == nullptr || !(frame == written)) return false;
    const Coefficients expected{reinterpret_cast<j_common_ptr>(source.decoder), source.arrays,
                                jpeg_error_hook_of(reinterpret_cast<j_common_ptr>(source.decoder))};
    return same_blocks(expected, coefficients_of(&decoder, arrays), decoder.get());
}

}  // namespace tolvar
