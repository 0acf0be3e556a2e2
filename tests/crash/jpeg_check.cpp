/*
 * Turns a JPEG in memory into rows of pixels and reports whether libjpeg met an error or a warning
 * on the way. Two hooks in the error manager feed that verdict: one jumps out of the decode on a
 * fatal error, the other counts warnings, and both reach their state through the codec's error
 * pointer.
 */
#include "crash/jpeg_check.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace tolvar::test {

namespace {

// The manager must stay the first member: the hooks get a pointer to it and cast that to the whole
// struct.
struct StrictErrors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
    int warnings = 0;
};

void leave_on_error(j_common_ptr codec) {
    std::longjmp(reinterpret_cast<StrictErrors*>(codec->err)->escape, 1);
}

// Level -1 is a warning (corrupt data the decoder went past); higher levels
// are trace messages.
void count_warnings(j_common_ptr codec, int level) {
    if (level < 0) ++reinterpret_cast<StrictErrors*>(codec->err)->warnings;
}

}  // namespace

CheckedJpeg decode_jpeg_strictly(const std::vector<uint8_t>& file) {
    CheckedJpeg out;
    StrictErrors errors;
    jpeg_decompress_struct codec{};
    codec.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leave_on_error;
    errors.manager.emit_message = count_warnings;
    // Set before the first library call that can fail, since error_exit must not return. The
    // zeroed codec can be destroyed even when creation failed.
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&codec);
        return CheckedJpeg{};
    }
    jpeg_create_decompress(&codec);
    jpeg_mem_src(&codec, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&codec, TRUE);
    jpeg_start_decompress(&codec);
    out.width = codec.output_width;
    out.height = codec.output_height;
    const size_t stride = size_t{codec.output_width} * static_cast<size_t>(codec.output_components);
    out.pixels.resize(stride * codec.output_height);
    while (codec.output_scanline < codec.output_height) {
        JSAMPROW row = out.pixels.data() + stride * codec.output_scanline;
        jpeg_read_scanlines(&codec, &row, 1);
    }
    jpeg_finish_decompress(&codec);
    jpeg_destroy_decompress(&codec);
    // A warning clears ok but keeps the size and pixels; a fatal error returns an empty result.
    out.ok = errors.warnings == 0;
    return out;
}

}  // namespace tolvar::test
