#include "core/jpg/encoder_kit/kit_chroma.h"

#include <algorithm>
#include <memory>

namespace tolvar::jpeg_kit {

namespace {

// Refinement passes. Per axis, interpolating and averaging back is the
// filter [1/8, 3/4, 1/8] on the halved plane, and each pass adds back the
// part of the square means that this filter loses (a Landweber step
// towards its inverse). More passes sharpen finer chroma detail, which
// costs chroma bytes: measured on photos at q 80 to 95 with IJG steps,
// against cjpeg at equal butteraugli distance, 1 pass gave 0.938 of its
// bytes, 2 passes 0.926, 3 passes 0.913, while at equal SSIM the bytes
// rose 2 %, 3 % and 3.3 %; with chroma steps x1.4 three passes measured
// no better than two.
constexpr int refinement_passes = 2;
// Chroma of 8-bit RGB lies within +-127.5; refined samples are held in
// the range a decoder can show.
constexpr float chroma_limit = 127.5f;

// out = the plane filtered by [1/8, 3/4, 1/8] along both axes, edges
// repeated.
void interpolate_and_average(const float* in, int width, int height, float* out) {
    std::vector<float> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        const float* above = in + static_cast<size_t>(std::max(y - 1, 0)) * width;
        const float* here = in + static_cast<size_t>(y) * width;
        const float* below = in + static_cast<size_t>(std::min(y + 1, height - 1)) * width;
        for (int x = 0; x < width; ++x) row[x] = 0.75f * here[x] + 0.125f * (above[x] + below[x]);
        float* target = out + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x)
            target[x] = 0.75f * row[x] + 0.125f * (row[std::max(x - 1, 0)] + row[std::min(x + 1, width - 1)]);
    }
}

}  // namespace

HalvedChroma::HalvedChroma(const RgbView& image)
    : width_((image.width + 1) / 2), height_((image.height + 1) / 2) {
    const size_t samples = static_cast<size_t>(width_) * height_;
    for (auto& plane : planes_) plane.resize(samples);
    average_squares(image);
    const std::unique_ptr<float[]> means(new float[samples]);
    const std::unique_ptr<float[]> seen(new float[samples]);
    for (int plane = 0; plane < 2; ++plane) refine(plane, means.get(), seen.get());
}

// Each halved sample starts as the chroma of the mean colour of the 2x2
// pixels it covers (pixels past an odd edge repeat the last one). The
// conversion is linear, so this is the mean of the four pixels' chroma,
// with one conversion instead of four.
void HalvedChroma::average_squares(const RgbView& image) {
    for (int half_y = 0; half_y < height_; ++half_y) {
        const uint8_t* top = image.pixels + static_cast<size_t>(2 * half_y) * image.stride;
        const uint8_t* bottom = 2 * half_y + 1 < image.height ? top + image.stride : top;
        float* cb = planes_[0].data() + static_cast<size_t>(half_y) * width_;
        float* cr = planes_[1].data() + static_cast<size_t>(half_y) * width_;
        for (int half_x = 0; half_x < width_; ++half_x) {
            const size_t left = 3 * static_cast<size_t>(2 * half_x);
            const size_t right = 2 * half_x + 1 < image.width ? left + 3 : left;
            float mean[3];
            for (int c = 0; c < 3; ++c)
                mean[c] = 0.25f * static_cast<float>(top[left + c] + top[right + c] + bottom[left + c] +
                                                     bottom[right + c]);
            const Ycc ycc = to_ycc(mean[0], mean[1], mean[2]);
            cb[half_x] = ycc.cb;
            cr[half_x] = ycc.cr;
        }
    }
}

// `means` and `seen` are scratch planes of the plane's size, shared by both
// planes and left uninitialised: every sample is written before it is read.
// Fresh zeroed scratch for each plane cost a tenth of a 4 MP encode.
void HalvedChroma::refine(int plane, float* means, float* seen) {
    std::vector<float>& refined = planes_[plane];
    std::copy(refined.begin(), refined.end(), means);
    for (int pass = 0; pass < refinement_passes; ++pass) {
        interpolate_and_average(refined.data(), width_, height_, seen);
        for (size_t i = 0; i < refined.size(); ++i)
            refined[i] = std::clamp(refined[i] + means[i] - seen[i], -chroma_limit, chroma_limit);
    }
}

}  // namespace tolvar::jpeg_kit
