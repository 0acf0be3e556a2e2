// Hard limits for JPEG input. Every size in a JPEG header is hostile: a few
// hundred bytes of progressive data can declare a 65500 x 65500 image, so the
// pixel count and the codec's working memory are capped before the library
// allocates for them.
#pragma once

#include <cstdint>

namespace tolvar {

struct JpegLimits {
    // 2^28 pixels (16384 x 16384): far above camera and scan sizes in use,
    // and width x height stays well inside the job's 32-bit pixel count.
    uint64_t max_pixels = uint64_t{1} << 28;
    // 1 GiB for one codec object's coefficient arrays and buffers: a 4:4:4
    // colour image of 2^28 pixels needs 1.5 GiB of coefficients and is
    // refused, 4:2:0 images up to the pixel cap fit.
    long max_codec_memory = 1L << 30;
    // Largest JPEG file read into memory; the job's sizes are 32-bit.
    uint64_t max_file_bytes = 0xFFFFFFFFu;
};

// The limits in force. Fixed for a run; a test or fuzz harness may lower
// them once before any file is processed.
JpegLimits& jpeg_limits();

}  // namespace tolvar
