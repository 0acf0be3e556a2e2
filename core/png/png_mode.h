// The values of the job's `png_mode`: how a PNG is to be encoded.
#pragma once

#include <cstdint>

namespace tolvar {

inline constexpr uint8_t png_mode_automatic = 0;  // the mode decision picks one of the others
inline constexpr uint8_t png_mode_lossless = 1;
inline constexpr uint8_t png_mode_lossy_truecolor = 2;  // reduced pixels, true-colour encoding
inline constexpr uint8_t png_mode_lossy_palette = 3;    // quantized to a palette

}  // namespace tolvar
