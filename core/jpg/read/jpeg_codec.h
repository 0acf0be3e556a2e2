// Owned decompressor and compressor objects with their error hooks. The
// hook is declared before the codec so that it outlives it; neither object
// may move once created, because the library keeps a pointer to the hook.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/jpg/read/jpeg_error_hook.h"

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

// Saving of APPn segments during a header read: bit n keeps APPn, whole
// (up to the 65535 bytes its length field allows).
inline constexpr uint16_t save_no_segments = 0;
inline constexpr uint16_t save_exif_and_icc = (1u << 1) | (1u << 2);
inline constexpr uint16_t save_every_app_segment = 0xFFFF;

// Reads the header of the file held in `bytes` (which must outlive the
// decoder's use of it), saving the APPn segments of `saved_segments`.
// False when the library failed.
bool read_jpeg_header(JpegDecoder* decoder, const std::vector<uint8_t>& bytes, uint16_t saved_segments);

// Creates `decoder` and reads the coefficients of the file held in `bytes`
// (which must outlive the decoder's use of them). Null when the library
// failed or reported damaged entropy data.
jvirt_barray_ptr* read_jpeg_coefficients(JpegDecoder* decoder, const std::vector<uint8_t>& bytes);

}  // namespace tolvar
