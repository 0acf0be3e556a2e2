#include "core/jpg/encoder_kit/kit_quant_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvar::jpeg_kit {

namespace {

// The example luminance and chrominance tables of the JPEG standard
// (ITU-T T.81, Annex K.1), natural order.
constexpr std::array<uint16_t, 64> annex_k_luma = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<uint16_t, 64> annex_k_chroma = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr uint16_t baseline_max_step = 255;  // 8-bit table entries

std::array<uint8_t, 64> make_zigzag() {
    std::array<uint8_t, 64> order{};
    int k = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        // Odd diagonals run down-left (row rising), even ones up-right.
        const int first = std::max(0, diagonal - 7);
        const int last = std::min(diagonal, 7);
        for (int i = first; i <= last; ++i) {
            const int row = (diagonal % 2 == 1) ? i : diagonal - i;
            const int column = diagonal - row;
            order[k++] = static_cast<uint8_t>(row * 8 + column);
        }
    }
    return order;
}

// Tuning range of each AC step, as a factor of its IJG value: the tuning
// only refines steps (down to 70 %), where the image's statistics show a
// finer step paying for its bits. Letting it coarsen steps too (to 150 %)
// followed the model into dropping high frequencies and chroma detail
// that both SSIM and butteraugli miss: 1.2x the bytes at equal distance.
constexpr double min_step_factor = 0.7;
constexpr double max_step_factor = 1.0;
constexpr double step_factor_increment = 0.05;
// Lagrange multiplier, in squared IJG steps per bit. For an entropy-coded
// uniform quantizer at high rate, D = s^2 / 12 and dR/ds = -1 / (s ln 2),
// so the optimum lies at s^2 = 6 lambda / ln 2: this lambda keeps s = 1
// (the IJG step) wherever the high-rate model holds, and the tuning moves
// only the steps where the image's statistics depart from it.
constexpr double tuning_lambda = std::numbers::ln2 / 6.0;
// Magnitude classes of a level (the format's "size" categories, 0 to 10).
constexpr int size_classes = 12;

// Distortion (in squared IJG steps) plus lambda times the estimated bits
// of coding `samples` with `step`: entropy of the size class, plus the
// size's extra bits for every non-zero level.
double tuning_cost(const std::vector<float>& samples, double step, double ijg_step) {
    std::array<double, size_classes> counts{};
    double distortion = 0.0;
    double extra_bits = 0.0;
    // Reciprocals: two divisions a sample were most of this loop's time.
    const double per_step = 1.0 / step;
    const double per_ijg_step = 1.0 / ijg_step;
    for (float magnitude : samples) {
        const int level = static_cast<int>(magnitude * per_step + 0.5);
        const double error = (magnitude - level * step) * per_ijg_step;
        distortion += error * error;
        const int size = std::min(size_class(level), size_classes - 1);
        counts[size] += 1.0;
        extra_bits += size;
    }
    const double total = static_cast<double>(samples.size());
    double entropy_bits = 0.0;
    for (double count : counts)
        if (count > 0.0) entropy_bits += count * std::log2(total / count);
    return distortion + tuning_lambda * (entropy_bits + extra_bits);
}

}  // namespace

const std::array<uint8_t, 64> zigzag_to_natural = make_zigzag();

double ijg_scale_factor(double quality) {
    const double q = std::clamp(quality, 1.0, 100.0);
    // Below 50 the IJG library divides in integers; the floor keeps its
    // tables exact at whole qualities and stays monotone in between.
    return q < 50.0 ? std::floor(5000.0 / q) : 200.0 - 2.0 * q;
}

QuantTable ijg_quant_table(int table, double quality) {
    const std::array<uint16_t, 64>& base = table == 0 ? annex_k_luma : annex_k_chroma;
    const double scale = ijg_scale_factor(quality);
    QuantTable out{};
    for (int i = 0; i < 64; ++i) {
        const double step = std::floor((base[i] * scale + 50.0) / 100.0);
        out[i] = static_cast<uint16_t>(std::clamp(step, 1.0, static_cast<double>(baseline_max_step)));
    }
    return out;
}

void scale_steps(double factor, QuantTable* table) {
    for (uint16_t& step : *table)
        step = static_cast<uint16_t>(std::clamp(std::round(step * factor), 1.0, double{baseline_max_step}));
}

void flatten_ac_steps(double strength, QuantTable* table) {
    double log_sum = 0.0;
    for (int i = 1; i < 64; ++i) log_sum += std::log(static_cast<double>((*table)[i]));
    const double log_mean = log_sum / 63.0;
    for (int i = 1; i < 64; ++i) {
        const double log_step = std::log(static_cast<double>((*table)[i]));
        const double step = std::exp(log_mean + (1.0 - strength) * (log_step - log_mean));
        (*table)[i] = static_cast<uint16_t>(std::clamp(std::round(step), 1.0, double{baseline_max_step}));
    }
}

void tune_quant_table(const SpectrumSamples& samples, QuantTable* table) {
    for (int i = 1; i < 64; ++i) {
        const std::vector<float>& values = samples.magnitudes[i];
        if (values.empty()) continue;
        const double ijg_step = (*table)[i];
        double best_cost = tuning_cost(values, ijg_step, ijg_step);
        uint16_t best_step = (*table)[i];
        for (double factor = min_step_factor; factor <= max_step_factor + 1e-9;
             factor += step_factor_increment) {
            const double rounded = std::clamp(std::round(ijg_step * factor), 1.0, double{baseline_max_step});
            const auto step = static_cast<uint16_t>(rounded);
            if (step == best_step) continue;
            const double cost = tuning_cost(values, step, ijg_step);
            if (cost < best_cost) {
                best_cost = cost;
                best_step = step;
            }
        }
        (*table)[i] = best_step;
    }
}

}  // namespace tolvar::jpeg_kit
