// Whether two JPEG files hold the same image data, read back by the library.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvar {

// True when both files decode to the same frame (size, components,
// sampling, quantization tables) and the same coefficients; false when they
// differ, when either cannot be read, or when either reports damaged data.
bool same_jpeg_coefficients(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second);

}  // namespace tolvar
