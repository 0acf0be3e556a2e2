// Owned decompressor and compressor objects with their error hooks. The
// hook is declared before the codec so that it outlives it; neither object
// may move once created, because the library keeps a pointer to the hook.
#pragma once

#include <memory>

#include "core/jpg/jpeg_error_hook.h"

namespace tolvar {

struct DestroyDecompressor {
    void operator()(jpeg_decompress_struct* info) const;
};
struct DestroyCompressor {
    void operator()(jpeg_compress_struct* info) const;
};

struct JpegDecoder {
    JpegDecoder() = default;
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
    JpegErrorHook hook;
    std::unique_ptr<jpeg_decompress_struct, DestroyDecompressor> info;
    // Creates the library object with the memory cap of jpeg_limits().
    bool create();
    j_decompress_ptr get() const { return info.get(); }
};

struct JpegEncoder {
    JpegEncoder() = default;
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;
    JpegErrorHook hook;
    std::unique_ptr<jpeg_compress_struct, DestroyCompressor> info;
    bool create();
    j_compress_ptr get() const { return info.get(); }
};

}  // namespace tolvar
