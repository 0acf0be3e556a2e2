/*
 * Decodes a JPEG from memory with libjpeg into RGB pixels and the facts the tests compare, and
 * separately walks the segments ahead of the tables by hand. decode_for_kit_test owns the decoder
 * and its error hook, guarded_decode sets the jump target, and decode_into makes the library calls
 * in the order they require. A library error jumps back to guarded_decode and ends as ok = false,
 * and the decoder is destroyed either way.
 */
#include "jpeg_kit/kit_test_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace tolvar::test {

namespace {

struct Hook {
    // Must stay the first member: the library knows only this address, and jump_back casts it back
    // to the whole Hook.
    jpeg_error_mgr manager;
    std::jmp_buf resume;
};

[[noreturn]] void jump_back(j_common_ptr codec) {
    std::longjmp(reinterpret_cast<Hook*>(codec->err)->resume, 1);
}
// Silences the text only; libjpeg still counts warnings in num_warnings.
void drop_message(j_common_ptr) {}

void read_facts(jpeg_decompress_struct* d, KitDecoded* out) {
    out->width = static_cast<int>(d->output_width);
    out->height = static_cast<int>(d->output_height);
    out->components = d->num_components;
    for (int c = 0; c < d->num_components && c < 3; ++c) {
        out->h_samp[c] = d->comp_info[c].h_samp_factor;
        out->v_samp[c] = d->comp_info[c].v_samp_factor;
    }
    for (int t = 0; t < 2; ++t)
        if (d->quant_tbl_ptrs[t])
            for (int i = 0; i < 64; ++i) out->tables[t][i] = d->quant_tbl_ptrs[t]->quantval[i];
}

// No object with a destructor lives in this frame: a library error jumps
// back to the setjmp below.
bool decode_into(jpeg_decompress_struct* d, const std::vector<uint8_t>& jpeg, int scale_denom,
                 KitDecoded* out) {
    jpeg_mem_src(d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // Has to precede jpeg_read_header, as APP2 segments, which carry the ICC profile, are not kept
    // by default.
    jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(d, TRUE);
    JOCTET* icc = nullptr;
    unsigned int icc_size = 0;
    if (jpeg_read_icc_profile(d, &icc, &icc_size)) {
        out->icc.assign(icc, icc + icc_size);
        std::free(icc);
    }
    d->out_color_space = JCS_RGB;
    d->scale_num = 1;
    d->scale_denom = static_cast<unsigned int>(scale_denom);
    jpeg_start_decompress(d);
    read_facts(d, out);
    out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
    while (d->output_scanline < d->output_height) {
        JSAMPROW row = out->rgb.data() + static_cast<size_t>(d->output_scanline) * out->width * 3;
        jpeg_read_scanlines(d, &row, 1);
    }
    jpeg_finish_decompress(d);
    return true;
}

bool guarded_decode(Hook* hook, jpeg_decompress_struct* d, const std::vector<uint8_t>& jpeg, int scale_denom,
                    KitDecoded* out) {
    // The jump target is valid only while this frame is alive, so decode_into is called from here.
    if (setjmp(hook->resume) != 0) return false;
    return decode_into(d, jpeg, scale_denom, out);
}

}  // namespace

KitDecoded decode_for_kit_test(const std::vector<uint8_t>& jpeg, int scale_denom) {
    KitDecoded out;
    Hook hook;
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&hook.manager);
    hook.manager.error_exit = jump_back;
    hook.manager.output_message = drop_message;
    jpeg_create_decompress(&d);
    out.ok = guarded_decode(&hook, &d, jpeg, scale_denom, &out);
    out.warnings = static_cast<int>(hook.manager.num_warnings);
    jpeg_destroy_decompress(&d);
    return out;
}

std::vector<KitSegment> leading_segments(const std::vector<uint8_t>& jpeg) {
    std::vector<KitSegment> segments;
    size_t at = 2;  // after SOI
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const int marker = jpeg[at + 1];
        if (marker == 0xDB || marker == 0xC4 || (marker >= 0xC0 && marker <= 0xCF)) break;
        // Big-endian, and it includes its own two bytes: 00 04 means a two-byte payload starting
        // at at + 4.
        const size_t length = (static_cast<size_t>(jpeg[at + 2]) << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        segments.push_back(
            {marker, std::vector<uint8_t>(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length)});
        at += 2 + length;
    }
    return segments;
}

}  // namespace tolvar::test
