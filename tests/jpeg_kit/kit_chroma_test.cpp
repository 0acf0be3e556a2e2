// The kit's halved chroma against a decoder's triangle interpolation of
// the halved planes, written out here from the format's description.
#include "core/jpg/encoder_kit/kit_chroma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tolvar::test {
namespace {

struct Planes {
    std::vector<double> cb, cr;
};

// Full-resolution chroma of `rgb` (JFIF conversion, centred on zero).
Planes full_chroma(const std::vector<uint8_t>& rgb) {
    Planes p;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        p.cb.push_back(-0.168736 * rgb[i] - 0.331264 * rgb[i + 1] + 0.5 * rgb[i + 2]);
        p.cr.push_back(0.5 * rgb[i] - 0.418688 * rgb[i + 1] - 0.081312 * rgb[i + 2]);
    }
    return p;
}

// What a decoder shows from halved samples `at(x, y)`: per axis 3/4 of the
// sample under the pixel and 1/4 of the nearer neighbour.
template <typename Sample>
std::vector<double> triangle_interpolation(int width, int height, int half_width, int half_height,
                                           Sample at) {
    std::vector<double> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int hy = y / 2, hx = x / 2;
            const int ny = std::clamp(y % 2 ? hy + 1 : hy - 1, 0, half_height - 1);
            const int nx = std::clamp(x % 2 ? hx + 1 : hx - 1, 0, half_width - 1);
            out.push_back(0.5625 * at(hx, hy) + 0.1875 * (at(nx, hy) + at(hx, ny)) + 0.0625 * at(nx, ny));
        }
    return out;
}

double squared_error(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

// Colour patches of odd sizes, so most edges fall inside a 2x2 square.
std::vector<uint8_t> patches(int width, int height) {
    constexpr uint8_t colours[5][3] = {
        {200, 40, 40}, {30, 160, 60}, {40, 60, 210}, {230, 220, 30}, {20, 20, 20}};
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* c = colours[(x / 5 + y / 7 + (x * y) / 61) % 5];
            rgb.insert(rgb.end(), c, c + 3);
        }
    return rgb;
}

struct ChromaCase {
    int width;
    int height;
    double max_ratio;  // of the squared error to that of the square means
};

class HalvedChromaFit : public ::testing::TestWithParam<ChromaCase> {};

// The halved planes, interpolated as a decoder does, come back closer to
// the image's chroma than the plain means of the 2x2 squares do. The bounds
// sit between what the refinement towards the square means reaches alone
// (0.898, 0.831, 0.876 of the plain error) and what the least-squares step
// after it gives (0.864, 0.794, 0.834).
TEST_P(HalvedChromaFit, InterpolatesCloserThanSquareMeans) {
    const auto [width, height, max_ratio] = GetParam();
    const std::vector<uint8_t> rgb = patches(width, height);
    const jpeg_kit::HalvedChroma halved(jpeg_kit::RgbView{rgb.data(), width, height, size_t(width) * 3});
    const int hw = (width + 1) / 2, hh = (height + 1) / 2;
    ASSERT_EQ(halved.width(), hw);
    ASSERT_EQ(halved.height(), hh);
    const Planes full = full_chroma(rgb);
    double plain = 0.0;
    double ours = 0.0;
    for (int plane = 0; plane < 2; ++plane) {
        const std::vector<double>& wanted = plane == 0 ? full.cb : full.cr;
        const auto square_mean = [&](int hx, int hy) {
            double sum = 0.0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    sum += wanted[size_t(std::min(2 * hy + dy, height - 1)) * width +
                                  std::min(2 * hx + dx, width - 1)];
            return sum / 4.0;
        };
        const auto fitted = [&](int hx, int hy) { return double{halved.at(plane, hx, hy)}; };
        plain += squared_error(triangle_interpolation(width, height, hw, hh, square_mean), wanted);
        ours += squared_error(triangle_interpolation(width, height, hw, hh, fitted), wanted);
    }
    EXPECT_LT(ours, max_ratio * plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HalvedChromaFit,
                         ::testing::Values(ChromaCase{64, 48, 0.88}, ChromaCase{37, 23, 0.81},
                                           ChromaCase{16, 1, 0.855}, ChromaCase{1, 9, 1.0}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace tolvar::test
