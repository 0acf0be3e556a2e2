// Turning decoded pixels by one of the JPEG road's transforms: the lossy
// road's way to apply an orientation that a lossless transform could only
// apply by dropping a partial edge block.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpg/read/exif_orientation.h"

namespace tolvar {

// Replaces `pixels` (rows of `*width` pixels of `stride` bytes, packed, with
// any bytes behind the image kept as slack) by the image turned by
// `transform`, and swaps `*width` and `*height` when the transform does.
// False (nothing changed) when the buffer is shorter than the image.
bool turn_pixels(std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height, unsigned stride,
                 JpegTransform transform);

}  // namespace tolvar
