// The view image of a preview, "temp-view.png", for both roads: the pixels
// fitted into the preview box, expanded to RGBA, written as an 8-bit RGBA
// PNG with stored (uncompressed) DEFLATE blocks, for speed.
#pragma once

#include <cstdint>
#include <vector>

#include "core/job/job.h"

namespace tolvar {

// `pixels` holds the job's width x height pixels, `pixel_stride` 3 (RGB) or
// 4 (RGBA) bytes each; it is resized and expanded in place. Fits into the
// preview box (mark_preview_fit), or else applies the size limit `resize`, then
// writes the view. Returns the PNG encoder's code (0 when written), or 1
// when the pixels cannot be fitted or the file cannot be written; nothing is
// written then. Updates the job's size fields to the view's.
uint8_t write_preview_view(std::vector<uint8_t>& pixels, uint16_t resize, ImageJob* job);

// The view's PNG bytes for width x height RGBA pixels; the encoder's code.
unsigned encode_preview_view(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                             std::vector<uint8_t>* png);

}  // namespace tolvar
