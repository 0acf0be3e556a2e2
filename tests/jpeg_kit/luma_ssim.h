// Luma SSIM of two RGB images of one size: JFIF luma, 11x11 Gaussian window
// (sigma 1.5), K1 = 0.01, K2 = 0.03, mean over the windows that fit. Used by
// the kit's tests and by its benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar::test {

// `a` and `b` hold width * height * 3 bytes, rows packed. Images smaller
// than the window are compared pixel by pixel (1 when equal, else 0).
double luma_ssim(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height);

}  // namespace tolvar::test
