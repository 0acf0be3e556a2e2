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

// Row y of the full-resolution plane a decoder shows from the halved
// `plane`: per axis, 3/4 of the own sample and 1/4 of the nearer
// neighbour, edges repeated. `mixed` holds half a row.
void interpolate_row(const float* plane, int half_width, int half_height, int y, int width, float* mixed,
                     float* out) {
    const int own = y >> 1;
    const int near = std::clamp((y & 1) ? own + 1 : own - 1, 0, half_height - 1);
    const float* own_row = plane + static_cast<size_t>(own) * half_width;
    const float* near_row = plane + static_cast<size_t>(near) * half_width;
    for (int i = 0; i < half_width; ++i) mixed[i] = 0.75f * own_row[i] + 0.25f * near_row[i];
    for (int i = 0; i < half_width; ++i) {
        const float left = mixed[std::max(i - 1, 0)];
        const float right = mixed[std::min(i + 1, half_width - 1)];
        out[2 * i] = 0.75f * mixed[i] + 0.25f * left;
        if (2 * i + 1 < width) out[2 * i + 1] = 0.75f * mixed[i] + 0.25f * right;
    }
}

// The transpose of interpolate_row: full-resolution row y sent back onto
// the halved samples it was interpolated from, added to `sum`. `folded`
// holds half a row.
void add_transposed_row(const float* in, int width, int half_width, int half_height, int y, float* folded,
                        float* sum) {
    std::fill(folded, folded + half_width, 0.0f);
    for (int i = 0; i < half_width; ++i) {
        const float even = in[2 * i];
        const float odd = 2 * i + 1 < width ? in[2 * i + 1] : 0.0f;
        folded[i] += 0.75f * (even + odd);
        folded[std::max(i - 1, 0)] += 0.25f * even;
        folded[std::min(i + 1, half_width - 1)] += 0.25f * odd;
    }
    const int own = y >> 1;
    const int near = std::clamp((y & 1) ? own + 1 : own - 1, 0, half_height - 1);
    float* own_row = sum + static_cast<size_t>(own) * half_width;
    float* near_row = sum + static_cast<size_t>(near) * half_width;
    for (int i = 0; i < half_width; ++i) {
        own_row[i] += 0.75f * folded[i];
        near_row[i] += 0.25f * folded[i];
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
    fit_shown_chroma(image, means.get(), seen.get());
}

// One steepest-descent step of least squares, from the refined planes
// towards the image's own chroma as the decoder will show it: the step
// runs along the interpolation's transpose of what the decoder would show
// wrong, as far as minimises that error along it. The refinement matches
// square means, which a sharp colour edge inside a square does not pin
// down; this step places such edges where the decoder's interpolation
// draws them nearest the image. On 6 photos at q 80 to 95 against cjpeg
// (bytes at equal SSIM / equal butteraugli) the whole kit measured 0.871 /
// 0.840 without it and 0.876 / 0.833 with it, 0.640 to 0.605 at equal
// butteraugli on autumn leaves, whose worst spots are saturated colour
// detail. Further conjugate-gradient steps moved the distance by under
// 0.3 %. The streaming passes cost about 7 % of the kit's time on a
// 1-megapixel photo. `cb_step` and `cr_step` are scratch planes of the
// halved size.
void HalvedChroma::fit_shown_chroma(const RgbView& image, float* cb_step, float* cr_step) {
    const int width = image.width;
    const std::array<float*, 2> steps = {cb_step, cr_step};
    const size_t samples = planes_[0].size();
    for (float* step : steps) std::fill(step, step + samples, 0.0f);
    std::vector<float> wanted(2 * static_cast<size_t>(width));
    std::vector<float> shown(static_cast<size_t>(width));
    std::vector<float> half_row(static_cast<size_t>(width_));
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels + static_cast<size_t>(y) * image.stride;
        for (int x = 0; x < width; ++x) {
            const Ycc ycc = to_ycc(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            wanted[x] = ycc.cb;
            wanted[width + x] = ycc.cr;
        }
        for (int plane = 0; plane < 2; ++plane) {
            interpolate_row(planes_[plane].data(), width_, height_, y, width, half_row.data(), shown.data());
            const float* own = wanted.data() + static_cast<size_t>(plane) * width;
            for (int x = 0; x < width; ++x) shown[x] = own[x] - shown[x];
            add_transposed_row(shown.data(), width, width_, height_, y, half_row.data(), steps[plane]);
        }
    }
    for (int plane = 0; plane < 2; ++plane) {
        const float* direction = steps[plane];
        double along = 0.0;
        for (size_t i = 0; i < samples; ++i) along += static_cast<double>(direction[i]) * direction[i];
        double shown_along = 0.0;
        for (int y = 0; y < image.height; ++y) {
            interpolate_row(direction, width_, height_, y, width, half_row.data(), shown.data());
            for (int x = 0; x < width; ++x) shown_along += static_cast<double>(shown[x]) * shown[x];
        }
        if (shown_along <= 0.0) continue;
        const auto length = static_cast<float>(along / shown_along);
        std::vector<float>& fitted = planes_[plane];
        for (size_t i = 0; i < samples; ++i)
            fitted[i] = std::clamp(fitted[i] + length * direction[i], -chroma_limit, chroma_limit);
    }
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
