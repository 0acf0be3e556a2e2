// Geometry of the coded image and the forward transform: RGB rows become
// YCbCr planes (JFIF conversion), chroma is downsampled for 4:2:0, and every
// 8x8 block of one MCU row is transformed with an exact floating-point DCT.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar::jpeg_kit {

inline constexpr int block_coefficients = 64;
using CoefficientBlock = std::array<float, block_coefficients>;  // natural (row-major) order

struct ComponentGeometry {
    int h_samp = 1;
    int v_samp = 1;
    int blocks_wide = 0;  // padded to whole MCUs
    int blocks_high = 0;  // padded to whole MCUs
    int table = 0;        // 0 luma, 1 chroma (quantization and Huffman)
};

struct ImageGeometry {
    int width = 0;
    int height = 0;
    int components = 0;  // 1 (gray) or 3 (YCbCr)
    int max_h = 1;
    int max_v = 1;
    int mcus_wide = 0;
    int mcus_high = 0;
    std::array<ComponentGeometry, 3> comp{};
};

// `subsampled` selects 4:2:0 for three components.
ImageGeometry plan_geometry(int width, int height, int components, bool subsampled);

// Samples are centred on zero before the transform (the format's level
// shift for 8-bit samples).
inline constexpr float level_shift = 128.0f;

// JFIF conversion (ITU-R BT.601 weights, full range). Cb and Cr are kept
// centred on zero here, which is the same as adding 128 and shifting back.
struct Ycc {
    float y, cb, cr;
};
inline Ycc to_ycc(float r, float g, float b) {
    return {0.299f * r + 0.587f * g + 0.114f * b - level_shift, -0.168736f * r - 0.331264f * g + 0.5f * b,
            0.5f * r - 0.418688f * g - 0.081312f * b};
}

struct RgbView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
};

class HalvedChroma;

// Produces the DCT coefficients of one MCU row at a time. Rows and columns
// past the image repeat its last pixel, so edge blocks carry no false edge.
class McuRowTransformer {
public:
    // `halved` gives the coded chroma of a 4:2:0 image (required then;
    // nullptr for full-resolution chroma and gray). May throw
    // std::bad_alloc.
    McuRowTransformer(const RgbView& image, const ImageGeometry& geometry, const HalvedChroma* halved);

    void transform(int mcu_row);
    // Block `column` of block row `row` (0 to v_samp - 1) of the current MCU row.
    const CoefficientBlock& block(int component, int row, int column) const {
        const ComponentGeometry& c = geometry_.comp[component];
        return blocks_[component][static_cast<size_t>(row) * c.blocks_wide + column];
    }

private:
    void convert_rows(int mcu_row);
    void copy_halved_chroma(int mcu_row);
    void convert_luma_row(const uint8_t* row, float* out);
    void transform_plane(int component, const std::vector<float>& plane, int plane_width);

    RgbView image_;
    ImageGeometry geometry_;
    const HalvedChroma* halved_ = nullptr;
    int strip_width_ = 0;                      // luma samples per strip row
    int strip_height_ = 0;                     // luma rows per MCU row
    std::array<std::vector<float>, 3> full_;   // level-shifted Y, Cb, Cr at full resolution
    std::array<std::vector<float>, 3> coded_;  // the planes as coded (chroma maybe halved)
    std::array<std::vector<CoefficientBlock>, 3> blocks_;
};

// The 2-D DCT of the JPEG standard (orthonormal), on samples already
// shifted to centre on zero.
void forward_dct(const float* samples, int stride, CoefficientBlock* out);

}  // namespace tolvar::jpeg_kit
