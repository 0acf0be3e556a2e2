#include "core/jpg/read/jpeg_packed_decode.h"

#include <cstring>

#include "core/jpg/read/jpeg_limits.h"

namespace tolvar {

namespace {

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

// Reads the rows the packed buffer does not keep (a scaled size rounds up)
// and then the rest of the file up to its end marker: damage found only
// there (extraneous bytes before the end, a missing end marker) raises its
// warning here, not after the file was already judged sound. The decode is
// not finished, so that the saved segments stay readable.
struct FinishStep {
    j_decompress_ptr codec;
    uint8_t* row;
    bool reached_end;
};

void finish_step(void* arg) {
    auto* s = static_cast<FinishStep*>(arg);
    j_decompress_ptr codec = s->codec;
    while (codec->output_scanline < codec->output_height) {
        JSAMPROW rows[1] = {s->row};
        if (jpeg_read_scanlines(codec, rows, 1) != 1) return;
    }
    int state = JPEG_SUSPENDED;
    do {
        state = jpeg_consume_input(codec);
    } while (state != JPEG_REACHED_EOI && state != JPEG_SUSPENDED);
    s->reached_end = state == JPEG_REACHED_EOI;
}

// Filler in place of damaged or missing data, or any other warning about
// the image, fails the decode: what the library made up is not the image.
bool decoded_cleanly(const JpegErrorHook& hook) {
    return !hook.damaged_data && hook.image_warnings == 0;
}

}  // namespace

bool read_packed_header(PackedJpegDecode* d, uint16_t saved_segments, ImageFacts* facts) {
    if (!d->decoder.create()) return false;
    if (!read_jpeg_header(&d->decoder, d->bytes, saved_segments)) return false;
    j_decompress_ptr codec = d->decoder.get();
    const uint64_t pixels = uint64_t{codec->image_width} * codec->image_height;
    if (pixels == 0 || pixels > jpeg_limits().max_pixels) return false;
    d->source_components = codec->num_components;
    facts->width = codec->image_width;
    facts->height = codec->image_height;
    return true;
}

JpegScalePlan plan_decode_scale(const ImageFacts& facts, uint16_t resize) {
    JpegScalePlan plan{.width = facts.width, .height = facts.height, .resize = resize, .scale_denom = 1};
    if (resize != 0) plan_jpeg_scale(plan);
    return plan;
}

bool decode_packed_pixels(PackedJpegDecode* d, size_t slack, uint8_t scale_denom, ImageFacts* facts) {
    j_decompress_ptr codec = d->decoder.get();
    if (codec->num_components == 1) codec->out_color_space = JCS_RGB;
    codec->scale_num = 1;
    codec->scale_denom = scale_denom == 0 ? 1 : scale_denom;
    StartStep start{codec};
    if (!run_jpeg_step(&d->decoder.hook, start_step, &start)) return false;

    const unsigned denom = codec->scale_denom;
    facts->width = codec->image_width / denom;
    facts->height = codec->image_height / denom;
    facts->pixel_stride = static_cast<uint8_t>(codec->output_components);
    facts->pixel_count = facts->width * facts->height;
    if (facts->pixel_count == 0 || facts->width > codec->output_width || facts->height > codec->output_height)
        return false;
    const size_t packed_row = size_t{facts->width} * facts->pixel_stride;
    d->pixels.assign(packed_row * facts->height + slack, 0);
    std::vector<uint8_t> row(size_t{codec->output_width} * codec->output_components);
    ScanStep scan{codec, d->pixels.data(), row.data(), packed_row, facts->height};
    if (!run_jpeg_step(&d->decoder.hook, scan_step, &scan)) return false;
    FinishStep finish{codec, row.data(), false};
    if (!run_jpeg_step(&d->decoder.hook, finish_step, &finish)) return false;
    if (!finish.reached_end || !decoded_cleanly(d->decoder.hook)) return false;
    const jpeg_component_info& first = codec->comp_info[0];
    d->chroma_subsampled = first.h_samp_factor == 2 || first.v_samp_factor == 2;
    return true;
}

}  // namespace tolvar
