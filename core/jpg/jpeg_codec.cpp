/*
 * Builds and tears down the libjpeg objects that the two codec structs own; each create call runs
 * through run_jpeg_step, so a library error comes back as a result.
 */
#include "core/jpg/jpeg_codec.h"

#include "core/jpg/jpeg_limits.h"

namespace tolvar {

void DestroyDecompressor::operator()(jpeg_decompress_struct* info) const {
    // Frees the library's memory but not the struct itself, hence the delete.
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
    // Set after the create call, because that call sets up mem.
    info->mem->max_memory_to_use = jpeg_limits().max_codec_memory;
}

void create_compress_step(void* arg) {
    auto* info = static_cast<jpeg_compress_struct*>(arg);
    jpeg_create_compress(info);
    info->mem->max_memory_to_use = jpeg_limits().max_codec_memory;
}

}  // namespace

bool JpegDecoder::create() {
    // Zeroed, so that destroying after a failed create finds no memory pool.
    info.reset(new jpeg_decompress_struct{});
    // Comes before the create step, which may already report errors through err.
    info->err = install_jpeg_error_hook(&hook);
    return run_jpeg_step(&hook, create_decompress_step, info.get());
}

bool JpegEncoder::create() {
    info.reset(new jpeg_compress_struct{});
    info->err = install_jpeg_error_hook(&hook);
    return run_jpeg_step(&hook, create_compress_step, info.get());
}

}  // namespace tolvar
