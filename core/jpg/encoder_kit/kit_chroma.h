// The coded chroma of a 4:2:0 image, chosen for what a decoder will show.
// Decoders rebuild full-resolution chroma by triangle interpolation of the
// halved planes (per axis, each output sample weighs its own chroma sample
// 3/4 and the nearer neighbour 1/4). Averaging each 2x2 square and then
// interpolating blurs every colour edge twice; here the halved planes are
// refined so that the interpolation, averaged back over each square, gives
// the square's mean chroma again, and then moved one least-squares step
// towards the image's own chroma as the decoder's interpolation shows it.
#pragma once

#include <array>
#include <vector>

#include "core/jpg/encoder_kit/kit_blocks.h"

namespace tolvar::jpeg_kit {

class HalvedChroma {
public:
    // Builds Cb and Cr (centred on zero) of the whole image at half size
    // both ways (odd sizes round up). May throw std::bad_alloc.
    explicit HalvedChroma(const RgbView& image);

    int width() const { return width_; }
    int height() const { return height_; }
    // Sample (x, y) of plane 0 (Cb) or 1 (Cr); coordinates past the plane
    // repeat its last row or column.
    float at(int plane, int x, int y) const {
        x = x < width_ ? x : width_ - 1;
        y = y < height_ ? y : height_ - 1;
        return planes_[plane][static_cast<size_t>(y) * width_ + x];
    }

private:
    void average_squares(const RgbView& image);
    void refine(int plane, float* means, float* seen);
    void fit_shown_chroma(const RgbView& image, float* cb_step, float* cr_step);

    int width_ = 0;
    int height_ = 0;
    std::array<std::vector<float>, 2> planes_;
};

}  // namespace tolvar::jpeg_kit
