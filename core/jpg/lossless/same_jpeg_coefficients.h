// Whether JPEG files hold given image data, read back by the library.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpg/lossless/encode_jpeg_coefficients.h"

namespace tolvar {

// True when both files decode to the same frame (size, components,
// sampling, quantization tables, colour space) and the same coefficients;
// false when they differ, when either cannot be read, or when either
// reports damaged data or a warning about the image.
bool same_jpeg_coefficients(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second);

// The check a lossless result passes before it replaces a file: `output`
// reads to its end without a library error, damaged data or a warning about
// the image, declares the frame every encode of `source` writes, and holds
// exactly `source`'s coefficients. The source's coefficients are already in
// memory, so this costs one coefficient decode of `output`.
bool holds_jpeg_coefficients(const CoefficientSource& source, const std::vector<uint8_t>& output);

}  // namespace tolvar
