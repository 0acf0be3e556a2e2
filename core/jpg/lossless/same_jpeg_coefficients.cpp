#include "core/jpg/lossless/same_jpeg_coefficients.h"

#include <cstring>

#include "core/jpg/read/jpeg_codec.h"

namespace tolvar {

namespace {

bool same_frame(j_decompress_ptr a, j_decompress_ptr b) {
    if (a->image_width != b->image_width || a->image_height != b->image_height ||
        a->num_components != b->num_components || a->jpeg_color_space != b->jpeg_color_space)
        return false;
    for (int c = 0; c < a->num_components; ++c) {
        const jpeg_component_info& ca = a->comp_info[c];
        const jpeg_component_info& cb = b->comp_info[c];
        if (ca.component_id != cb.component_id || ca.h_samp_factor != cb.h_samp_factor ||
            ca.v_samp_factor != cb.v_samp_factor || ca.quant_table == nullptr || cb.quant_table == nullptr ||
            std::memcmp(ca.quant_table->quantval, cb.quant_table->quantval,
                        sizeof ca.quant_table->quantval) != 0)
            return false;
    }
    return true;
}

struct CompareStep {
    j_decompress_ptr first;
    jvirt_barray_ptr* first_arrays;
    j_decompress_ptr second;
    jvirt_barray_ptr* second_arrays;
    JpegErrorHook* second_hook;
    bool same;
};

// Row by row through the library's virtual arrays, one block row of each
// file accessed at a time.
void compare_step(void* arg) {
    auto* s = static_cast<CompareStep*>(arg);
    s->same = false;
    for (int c = 0; c < s->first->num_components; ++c) {
        const jpeg_component_info& component = s->first->comp_info[c];
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY a = (*s->first->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(s->first),
                                                                 s->first_arrays[c], row, 1, FALSE);
            JBLOCKARRAY b = (*s->second->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(s->second),
                                                                  s->second_arrays[c], row, 1, FALSE);
            if (std::memcmp(a[0], b[0], sizeof(JBLOCK) * component.width_in_blocks) != 0) return;
        }
    }
    s->same = true;
}

// A library error in the second file's arrays returns to this step, one in
// the first file's to the caller's.
void compare_guarded_step(void* arg) {
    auto* s = static_cast<CompareStep*>(arg);
    if (!run_jpeg_step(s->second_hook, compare_step, s)) s->same = false;
}

}  // namespace

bool same_jpeg_coefficients(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
    JpegDecoder first_decoder;
    JpegDecoder second_decoder;
    jvirt_barray_ptr* first_arrays = read_jpeg_coefficients(&first_decoder, first);
    jvirt_barray_ptr* second_arrays = read_jpeg_coefficients(&second_decoder, second);
    if (first_arrays == nullptr || second_arrays == nullptr) return false;
    // Warnings about the image (a short scan, a bad marker) mean the library
    // filled something in.
    if (first_decoder.hook.image_warnings != 0 || second_decoder.hook.image_warnings != 0) return false;
    if (!same_frame(first_decoder.get(), second_decoder.get())) return false;
    CompareStep compare{first_decoder.get(), first_arrays,         second_decoder.get(),
                        second_arrays,       &second_decoder.hook, false};
    return run_jpeg_step(&first_decoder.hook, compare_guarded_step, &compare) && compare.same;
}

}  // namespace tolvar
