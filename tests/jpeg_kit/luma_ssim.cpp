/*
 * Scores how alike two packed RGB images look, from their luma alone. The window weights are built
 * and normalised once, then one separable filter yields local means of x, y, x*x, y*y and x*y.
 * Variances and covariance follow from those means, and the score of each window position is
 * averaged into one number. The filtered planes are ten samples narrower and lower than the
 * images, so small images are dealt with before any filtering.
 */
#include "jpeg_kit/luma_ssim.h"

#include <cmath>

namespace tolvar::test {

namespace {

constexpr int ssim_radius = 5;  // 11-tap window
constexpr double ssim_sigma = 1.5;
constexpr double ssim_c1 = (0.01 * 255) * (0.01 * 255);
constexpr double ssim_c2 = (0.03 * 255) * (0.03 * 255);

// The buffer must hold at least 3 * pixels bytes. The weights sum to 1, so white (255, 255, 255)
// stays at 255.
std::vector<double> luma(const std::vector<uint8_t>& rgb, size_t pixels) {
    std::vector<double> y(pixels);
    for (size_t i = 0; i < pixels; ++i)
        y[i] = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
    return y;
}

// Gaussian-weighted local means over the windows that fit (valid region).
std::vector<double> blur(const std::vector<double>& in, int width, int height, const double* taps) {
    const int out_w = width - 2 * ssim_radius;
    const int out_h = height - 2 * ssim_radius;
    // The horizontal pass keeps all input rows, because each output row of the vertical pass draws
    // on eleven of them.
    std::vector<double> rows(static_cast<size_t>(out_w) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < out_w; ++x) {
            double sum = 0.0;
            for (int k = 0; k <= 2 * ssim_radius; ++k)
                sum += taps[k] * in[static_cast<size_t>(y) * width + x + k];
            rows[static_cast<size_t>(y) * out_w + x] = sum;
        }
    std::vector<double> out(static_cast<size_t>(out_w) * out_h);
    for (int y = 0; y < out_h; ++y)
        for (int x = 0; x < out_w; ++x) {
            double sum = 0.0;
            for (int k = 0; k <= 2 * ssim_radius; ++k)
                sum += taps[k] * rows[static_cast<size_t>(y + k) * out_w + x];
            out[static_cast<size_t>(y) * out_w + x] = sum;
        }
    return out;
}

}  // namespace

double luma_ssim(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
    const size_t pixels = static_cast<size_t>(width) * height;
    // Keeps the sizes in blur above zero: 11 x 11 leaves one window, a width of 10 would leave
    // none.
    if (width <= 2 * ssim_radius || height <= 2 * ssim_radius) return a == b ? 1.0 : 0.0;
    double taps[2 * ssim_radius + 1];
    double total = 0.0;
    for (int k = -ssim_radius; k <= ssim_radius; ++k)
        total += taps[k + ssim_radius] = std::exp(-k * k / (2 * ssim_sigma * ssim_sigma));
    // With weights summing to 1, a flat area keeps its value as mean and gets no variance.
    for (double& t : taps) t /= total;
    const std::vector<double> x = luma(a, pixels);
    const std::vector<double> y = luma(b, pixels);
    std::vector<double> xx(pixels), yy(pixels), xy(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        xx[i] = x[i] * x[i];
        yy[i] = y[i] * y[i];
        xy[i] = x[i] * y[i];
    }
    const auto mx = blur(x, width, height, taps), my = blur(y, width, height, taps);
    const auto sxx = blur(xx, width, height, taps), syy = blur(yy, width, height, taps);
    const auto sxy = blur(xy, width, height, taps);
    double sum = 0.0;
    for (size_t i = 0; i < mx.size(); ++i) {
        // Variance as mean of squares minus square of mean. Flat areas give about 0 / 0 here,
        // which ssim_c2 (about 58.5) turns into a ratio near 1.
        const double vx = sxx[i] - mx[i] * mx[i], vy = syy[i] - my[i] * my[i], cov = sxy[i] - mx[i] * my[i];
        sum += ((2 * mx[i] * my[i] + ssim_c1) * (2 * cov + ssim_c2)) /
               ((mx[i] * mx[i] + my[i] * my[i] + ssim_c1) * (vx + vy + ssim_c2));
    }
    return sum / static_cast<double>(mx.size());
}

}  // namespace tolvar::test
