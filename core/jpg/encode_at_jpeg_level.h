// The output of a lossless transcode at a JPEG level: one
// compression for levels 0 to 2, the scan search for levels 3 and 4.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpg/encode_jpeg_coefficients.h"

namespace tolvar {

// `input_size` is the size of the file transcoded: the scan search gives up
// on a first trial that cannot end below it.
bool encode_at_jpeg_level(const CoefficientSource& source, uint8_t level, uint32_t input_size,
                          std::vector<uint8_t>* out);

}  // namespace tolvar
