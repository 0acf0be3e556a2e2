// The lossy palette mode: quantize, then encode the palette image.
#pragma once

#include <cstdint>
#include <vector>

#include "core/job/job.h"

namespace tolvar {

// Quantizes the RGBA pixels at the settled quality to at most the palette
// limit for the settled mode and resize, and encodes
// them as an 8-bit palette PNG into `result` (stored blocks when
// `stored_blocks` is set). Returns the encoder's code. With
// `encoded_pixels`, it receives the quantized RGBA image the encoder was
// handed, which the result decodes to.
unsigned encode_lossy_palette(std::vector<uint8_t>& result, const std::vector<uint8_t>& pixels,
                              bool stored_blocks, const PngSettled& settled, ImageJob* job,
                              std::vector<uint8_t>* encoded_pixels = nullptr);

}  // namespace tolvar
