// Quantization matrices: the IJG quality scale over the example tables of
// the JPEG standard (Annex K), and their per-image tuning.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace tolvar::jpeg_kit {

using QuantTable = std::array<uint16_t, 64>;  // natural order, 1 to 255 (baseline)

// The size category of a coded level's magnitude (0 for 0, else the bits
// of the magnitude), which the Huffman symbols of the format carry.
inline int size_class(int magnitude) {
    return static_cast<int>(std::bit_width(static_cast<unsigned>(magnitude)));
}

// The zigzag scan: zigzag position -> natural index.
extern const std::array<uint8_t, 64> zigzag_to_natural;

// The IJG scale factor (percent) for a quality clamped to 1..100:
// floor(5000 / q) below 50, 200 - 2q from 50 up.
double ijg_scale_factor(double quality);

// Table 0 (luma) or 1 (chroma) at `quality`, scaled as the IJG library
// does: floor((base * scale + 50) / 100), kept within 1..255.
QuantTable ijg_quant_table(int table, double quality);

// Multiplies every step of `table` by `factor`, rounded and kept within
// 1..255.
void scale_steps(double factor, QuantTable* table);

// Pulls the AC steps of `table` towards their geometric mean: each step's
// distance from it in the log domain shrinks by `strength` (0 keeps the
// table, 1 makes every AC step the mean). The DC step is kept.
void flatten_ac_steps(double strength, QuantTable* table);

// Samples of |coefficient| per natural index, gathered from the image.
struct SpectrumSamples {
    std::array<std::vector<float>, 64> magnitudes;
};

// Refines each AC step of `table` (DC keeps its step) within a bounded
// range below its IJG value, choosing per frequency the step that
// minimizes distortion (in units of the IJG step) plus lambda times an
// entropy estimate of the coded levels over the image's samples.
void tune_quant_table(const SpectrumSamples& samples, QuantTable* table);

}  // namespace tolvar::jpeg_kit
