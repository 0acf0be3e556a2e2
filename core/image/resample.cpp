// Separable Lanczos-3 resampling: a vertical pass into a single-precision
// intermediate image of source width and target height, then a horizontal
// pass into the packed 8-bit output.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "core/image/resize.h"

namespace tolvar {

namespace {

// Sampling positions are quantized to thousandths of a pixel: fine enough
// that no output value moves by a level, coarse enough that a table of
// weights per phase stays small.
constexpr int phase_steps = 1000;
constexpr int phase_count = phase_steps + 1;
constexpr double lobes = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    return std::abs(x) < lobes ? sinc(x) * sinc(x / lobes) : 0.0;
}

// Weights of one axis: for every output position the first source index and
// a phase, and per phase a normalized set of taps computed on first use.
class AxisFilter {
public:
    AxisFilter(uint32_t source_size, uint32_t target_size)
        : scale_(static_cast<double>(source_size) / target_size),
          half_(scale_ > 1.0 ? static_cast<int>(std::ceil(lobes * scale_)) : static_cast<int>(lobes)),
          taps_(2 * half_),
          weights_(static_cast<size_t>(phase_count) * taps_),
          ready_(phase_count, 0),
          first_(target_size),
          phase_(target_size) {
        for (uint32_t i = 0; i < target_size; ++i) {
            const double position = (i + 0.5) * scale_ - 0.5;
            const double base = std::floor(position);
            int phase = static_cast<int>(std::lround((position - base) * phase_steps));
            first_[i] = static_cast<long>(base) - half_ + 1;
            phase_[i] = phase;
        }
    }

    int taps() const { return taps_; }
    int half() const { return half_; }
    long first(uint32_t i) const { return first_[i]; }

    const float* weights(uint32_t i) {
        const int phase = phase_[i];
        float* w = &weights_[static_cast<size_t>(phase) * taps_];
        if (!ready_[phase]) {
            const double frac = static_cast<double>(phase) / phase_steps;
            const double stretch = std::max(scale_, 1.0);
            std::vector<double> exact(taps_);
            double sum = 0.0;
            for (int t = 0; t < taps_; ++t) {
                const double distance = (t - half_ + 1) - frac;
                exact[t] = lanczos3(distance / stretch);
                sum += exact[t];
            }
            for (int t = 0; t < taps_; ++t) w[t] = static_cast<float>(exact[t] / sum);
            ready_[phase] = 1;
        }
        return w;
    }

private:
    double scale_;
    int half_;
    int taps_;
    std::vector<float> weights_;
    std::vector<uint8_t> ready_;
    std::vector<long> first_;
    std::vector<int> phase_;
};

long clamp_index(long i, uint32_t size) {
    return std::clamp<long>(i, 0, static_cast<long>(size) - 1);
}

uint8_t to_byte(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    return static_cast<uint8_t>(v + 0.5f);
}

// One output row of the vertical pass: a weighted sum of whole source rows.
void vertical_row(const uint8_t* source, size_t row_bytes, uint32_t height, AxisFilter& filter, uint32_t y,
                  float* out) {
    const float* w = filter.weights(y);
    std::fill(out, out + row_bytes, 0.0f);
    for (int t = 0; t < filter.taps(); ++t) {
        const uint8_t* row =
            source + static_cast<size_t>(clamp_index(filter.first(y) + t, height)) * row_bytes;
        const float weight = w[t];
        for (size_t j = 0; j < row_bytes; ++j) out[j] += weight * static_cast<float>(row[j]);
    }
}

// The horizontal pass over one padded intermediate row, for a fixed channel
// count so that the channel loop unrolls into one vector operation.
template <unsigned C>
void horizontal_row(const float* padded, long pad, AxisFilter& filter, uint32_t new_width, uint8_t* out) {
    for (uint32_t x = 0; x < new_width; ++x) {
        const float* w = filter.weights(x);
        const float* src = padded + (filter.first(x) + pad) * static_cast<long>(C);
        float acc[C] = {};
        for (int t = 0; t < filter.taps(); ++t)
            for (unsigned c = 0; c < C; ++c) acc[c] += w[t] * src[t * C + c];
        for (unsigned c = 0; c < C; ++c) out[x * C + c] = to_byte(acc[c]);
    }
}

template <unsigned C>
void horizontal_pass(const float* intermediate, uint32_t width, uint32_t rows, AxisFilter& filter,
                     uint32_t new_width, uint8_t* destination) {
    // Edge pixels are repeated into a margin, so the inner loop needs no
    // bounds test.
    const long pad = filter.half() + 1;
    std::vector<float> padded((width + 2 * pad) * C);
    for (uint32_t y = 0; y < rows; ++y) {
        const float* row = intermediate + static_cast<size_t>(y) * width * C;
        for (long x = 0; x < static_cast<long>(width) + 2 * pad; ++x) {
            const long from = clamp_index(x - pad, width);
            for (unsigned c = 0; c < C; ++c) padded[x * C + c] = row[from * C + c];
        }
        horizontal_row<C>(padded.data(), pad, filter, new_width,
                          destination + static_cast<size_t>(y) * new_width * C);
    }
}

}  // namespace

bool resample(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* destination,
              uint32_t new_width, uint32_t new_height, unsigned channels) {
    if (channels < 1 || channels > 4 || width == 0 || height == 0 || new_width == 0 || new_height == 0)
        return false;
    try {
        AxisFilter vertical(height, new_height);
        AxisFilter horizontal(width, new_width);
        const size_t row_bytes = static_cast<size_t>(width) * channels;
        // The whole intermediate image is made before any output byte is
        // written, which is what lets `destination` be `source`.
        std::vector<float> intermediate(row_bytes * new_height);
        for (uint32_t y = 0; y < new_height; ++y)
            vertical_row(source, row_bytes, height, vertical, y, &intermediate[y * row_bytes]);
        switch (channels) {
            case 1:
                horizontal_pass<1>(intermediate.data(), width, new_height, horizontal, new_width,
                                   destination);
                break;
            case 2:
                horizontal_pass<2>(intermediate.data(), width, new_height, horizontal, new_width,
                                   destination);
                break;
            case 3:
                horizontal_pass<3>(intermediate.data(), width, new_height, horizontal, new_width,
                                   destination);
                break;
            default:
                horizontal_pass<4>(intermediate.data(), width, new_height, horizontal, new_width,
                                   destination);
                break;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace tolvar
