/*
 * Creates and destroys the library's codec objects and runs its header and coefficient reads
 * through run_jpeg_step, so that a fatal library error comes back as false or null. A step takes a
 * single void pointer, so the read steps get their arguments in a small struct on the caller's
 * stack, which also carries the coefficient arrays back. read_jpeg_header needs a decoder on which
 * create() has succeeded, while read_jpeg_coefficients calls create() itself.
 */
#include "core/jpg/read/jpeg_codec.h"

#include "core/jpg/read/jpeg_checked_source.h"
#include "core/jpg/read/jpeg_limits.h"

namespace tolvar {

// The library call frees its pools but not the struct, which create() made with new.
void DestroyDecompressor::operator()(jpeg_decompress_struct* info) const {
    jpeg_destroy_decompress(info);
    delete info;
}

void DestroyCompressor::operator()(jpeg_compress_struct* info) const {
    jpeg_destroy_compress(info);
    delete info;
}

namespace {

void create_decompress_step(void* arg) {
    auto* info = static_cast<jpeg_decompress_struct*>(arg);
    jpeg_create_decompress(info);
    // Set after the create call, because that call is what builds the memory manager behind mem.
    info->mem->max_memory_to_use = jpeg_limits().max_codec_memory;
}

void create_compress_step(void* arg) {
    auto* info = static_cast<jpeg_compress_struct*>(arg);
    jpeg_create_compress(info);
    info->mem->max_memory_to_use = jpeg_limits().max_codec_memory;
}

// Whole segments: the largest length a segment's 16-bit field can give.
constexpr unsigned whole_segment = 0xFFFF;
constexpr int app_segment_kinds = 16;

struct HeaderRead {
    j_decompress_ptr codec;
    const std::vector<uint8_t>* bytes;
    uint16_t saved_segments;
};

// Runs inside run_jpeg_step: no object with a destructor lives here.
void read_header_step(void* arg) {
    auto* read = static_cast<HeaderRead*>(arg);
    use_checked_jpeg_source(read->codec, *read->bytes);
    // Must precede jpeg_read_header, which consumes these segments as it meets them. A mask of
    // 0x0006 saves APP1 and APP2.
    for (int app = 0; app < app_segment_kinds; ++app)
        if (read->saved_segments & (1u << app))
            jpeg_save_markers(read->codec, JPEG_APP0 + app, whole_segment);
    jpeg_read_header(read->codec, TRUE);
}

struct CoefficientRead {
    j_decompress_ptr codec;
    const std::vector<uint8_t>* bytes;
    jvirt_barray_ptr* arrays;
};

// Runs inside run_jpeg_step: no object with a destructor lives here.
void read_coefficients_step(void* arg) {
    auto* read = static_cast<CoefficientRead*>(arg);
    use_checked_jpeg_source(read->codec, *read->bytes);
    jpeg_read_header(read->codec, TRUE);
    read->arrays = jpeg_read_coefficients(read->codec);
}

}  // namespace

jvirt_barray_ptr* read_jpeg_coefficients(JpegDecoder* decoder, const std::vector<uint8_t>& bytes) {
    if (!decoder->create()) return nullptr;
    CoefficientRead read{decoder->get(), &bytes, nullptr};
    // Damaged data raises only warnings, so the step can succeed and the flag needs its own test.
    if (!run_jpeg_step(&decoder->hook, read_coefficients_step, &read) || decoder->hook.damaged_data)
        return nullptr;
    // The arrays live in the decoder's memory pools and are gone once it is destroyed or created
    // again.
    return read.arrays;
}

bool read_jpeg_header(JpegDecoder* decoder, const std::vector<uint8_t>& bytes, uint16_t saved_segments) {
    HeaderRead read{decoder->get(), &bytes, saved_segments};
    return run_jpeg_step(&decoder->hook, read_header_step, &read);
}

bool JpegDecoder::create() {
    // Zeroed, so that destroying after a failed create finds no memory pool.
    info.reset(new jpeg_decompress_struct{});
    // Must come before the create step, which can already raise a fatal error.
    info->err = install_jpeg_error_hook(&hook);
    return run_jpeg_step(&hook, create_decompress_step, info.get());
}

bool JpegEncoder::create() {
    info.reset(new jpeg_compress_struct{});
    info->err = install_jpeg_error_hook(&hook);
    return run_jpeg_step(&hook, create_compress_step, info.get());
}

}  // namespace tolvar
