/*
 * Lets a finished JPEG replace a file only after a check has passed. The standard check decodes
 * the result in full: header, output size, comparison with the expected shape, then every row into
 * one reused buffer. The library calls run as steps through run_jpeg_step, which share a
 * DecodeStep and report back through it. Both write functions end in the same replacement; the one
 * taking a shape only wraps the decode as its check.
 */
#include "core/jpg/read/jpeg_result.h"

#include "core/jpg/read/jpeg_codec.h"
#include "core/preview/preview_files.h"

namespace tolvar {

namespace {

struct DecodeStep {
    j_decompress_ptr codec;
    const std::vector<uint8_t>* bytes;
    std::vector<JSAMPLE>* row;  // sized here, before the library can jump
    // Set after the last library call, so a decode that stops early leaves it false.
    bool complete;
};

// Runs inside run_jpeg_step: no object with a destructor lives here.
void output_dimensions_step(void* arg) {
    // Computes the output size without starting the decode, so the row can be allocated between
    // the two steps, outside any library jump.
    jpeg_calc_output_dimensions(static_cast<DecodeStep*>(arg)->codec);
}

void decode_rows_step(void* arg) {
    auto* s = static_cast<DecodeStep*>(arg);
    j_decompress_ptr codec = s->codec;
    jpeg_start_decompress(codec);
    JSAMPROW rows[1] = {s->row->data()};
    while (codec->output_scanline < codec->output_height)
        if (jpeg_read_scanlines(codec, rows, 1) != 1) return;
    // Finishing reads on to the end marker, so warnings raised behind the last row are still
    // counted.
    jpeg_finish_decompress(codec);
    s->complete = true;
}

bool has_shape(j_decompress_ptr codec, const JpegShape& expected) {
    return codec->image_width == expected.width && codec->image_height == expected.height &&
           codec->num_components == expected.components;
}

}  // namespace

bool jpeg_result_decodes(const std::vector<uint8_t>& bytes, const JpegShape& expected) {
    JpegDecoder decoder;
    if (bytes.empty() || !decoder.create()) return false;
    std::vector<JSAMPLE> row;
    // The step holds the address of the still empty row; its data pointer is taken only in
    // decode_rows_step, after the resize below.
    DecodeStep step{decoder.get(), &bytes, &row, false};
    if (!read_jpeg_header(&decoder, bytes, save_no_segments) ||
        !run_jpeg_step(&decoder.hook, output_dimensions_step, &step) || !has_shape(decoder.get(), expected))
        return false;
    // One sample per component: 100 pixels of three components need 300. Widening to size_t first
    // keeps the product from overflowing 32 bits.
    row.resize(size_t{decoder.get()->output_width} * decoder.get()->output_components);
    if (!run_jpeg_step(&decoder.hook, decode_rows_step, &step)) return false;
    return step.complete && decoder.hook.image_warnings == 0;
}

RoadOutcome write_jpeg_result(const std::vector<uint8_t>& bytes, const JpegShape& expected,
                              const std::filesystem::path& target, const InputStamp& stamp) {
    const JpegResultCheck decodes = [&](const std::vector<uint8_t>& b) {
        return jpeg_result_decodes(b, expected);
    };
    return write_jpeg_result(bytes, decodes, target, stamp);
}

RoadOutcome write_jpeg_result(const std::vector<uint8_t>& bytes, const JpegResultCheck& check,
                              const std::filesystem::path& target, const InputStamp& stamp) {
    // A refused result returns before the replacement is tried, so the target keeps its contents.
    if (bytes.empty() || !check(bytes)) return {jpeg_result_check_failed};
    return replace_outcome(replace_file_contents(target, bytes.data(), bytes.size(), stamp));
}

}  // namespace tolvar
