/*
 * Splits an image into whole MCUs and turns its RGB pixels into DCT coefficients, one MCU row at a
 * time. The block counts from plan_geometry size the buffers that McuRowTransformer allocates once
 * in its constructor. Each transform call then refills them: pixels become level-shifted planes,
 * and forward_dct turns every 8x8 square of a plane into a block. Chroma is either converted along
 * with luma or, for 4:2:0, copied from the ready HalvedChroma planes. The blocks of one MCU row
 * are overwritten by the next call, so they have to be read in between.
 */
#include "core/jpg/encoder_kit/kit_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/jpg/encoder_kit/kit_chroma.h"

namespace tolvar::jpeg_kit {

namespace {

constexpr int block_side = 8;

// cos((2x + 1) u pi / 16) scaled by C(u) / 2, C(0) = 1 / sqrt(2): the
// orthonormal 8-point DCT-II basis, computed once in double precision, as
// m[u][x] and transposed as t[x][u] (so that both passes of the transform
// run along contiguous rows, eight outputs at a time).
using EightFloats = float __attribute__((vector_size(block_side * sizeof(float))));

struct DctBasis {
    float m[block_side][block_side];
    EightFloats t[block_side];
    DctBasis() {
        for (int u = 0; u < block_side; ++u) {
            const double scale = u == 0 ? std::sqrt(0.125) : 0.5;
            for (int x = 0; x < block_side; ++x) {
                m[u][x] = static_cast<float>(scale * std::cos((2 * x + 1) * u * std::numbers::pi / 16.0));
                t[x][u] = m[u][x];
            }
        }
    }
};
// Filled during static initialization, so forward_dct must not be called from another file's
// static initializer, which may run first.
const DctBasis dct_basis;

}  // namespace

// Rounds the size up to whole MCUs. With 4:2:0 and a width of 17, mcus_wide is (17 + 15) / 16 = 2,
// which gives luma 4 blocks across and each chroma component 2.
ImageGeometry plan_geometry(int width, int height, int components, bool subsampled) {
    ImageGeometry g;
    g.width = width;
    g.height = height;
    g.components = components;
    // Gray stays at 1x1 sampling even when `subsampled` is set, as there is no chroma to halve.
    const bool halves = subsampled && components == 3;
    g.max_h = halves ? 2 : 1;
    g.max_v = halves ? 2 : 1;
    g.mcus_wide = (width + block_side * g.max_h - 1) / (block_side * g.max_h);
    g.mcus_high = (height + block_side * g.max_v - 1) / (block_side * g.max_v);
    for (int c = 0; c < components; ++c) {
        ComponentGeometry& comp = g.comp[c];
        comp.h_samp = c == 0 ? g.max_h : 1;
        comp.v_samp = c == 0 ? g.max_v : 1;
        comp.blocks_wide = g.mcus_wide * comp.h_samp;
        comp.blocks_high = g.mcus_high * comp.v_samp;
        comp.table = c == 0 ? 0 : 1;
    }
    return g;
}

// Both passes accumulate each output over its inputs in order, eight
// outputs side by side in one vector (the same sums, in the same order, as
// one output at a time).
void forward_dct(const float* samples, int stride, CoefficientBlock* out) {
    EightFloats rows[block_side];  // 1-D transform of each row
    for (int y = 0; y < block_side; ++y) {
        const float* s = samples + static_cast<ptrdiff_t>(y) * stride;
        EightFloats sum = {};
        // Lane u of `sum` gathers horizontal frequency u, so one row's eight outputs build up
        // together.
        for (int x = 0; x < block_side; ++x) sum += dct_basis.t[x] * s[x];
        rows[y] = sum;
    }
    for (int v = 0; v < block_side; ++v) {
        EightFloats sum = {};
        for (int y = 0; y < block_side; ++y) sum += rows[y] * dct_basis.m[v][y];
        // Row v of the output holds vertical frequency v. The copy avoids assuming that the float
        // array has the vector type's alignment.
        std::memcpy(out->data() + v * block_side, &sum, sizeof sum);
    }
}

// The pixels and `halved` are kept by pointer and must outlive this object. `halved` has to agree
// with the geometry: it decides whether full-resolution chroma is allocated, while the sampling
// factors decide whether coded_ is.
McuRowTransformer::McuRowTransformer(const RgbView& image, const ImageGeometry& geometry,
                                     const HalvedChroma* halved)
    : image_(image), geometry_(geometry), halved_(halved) {
    strip_width_ = geometry.mcus_wide * block_side * geometry.max_h;
    strip_height_ = block_side * geometry.max_v;
    const size_t strip = static_cast<size_t>(strip_width_) * strip_height_;
    for (int c = 0; c < geometry.components; ++c) {
        if (c == 0 || !halved_) full_[c].resize(strip);  // halved chroma comes whole-image
        const ComponentGeometry& comp = geometry.comp[c];
        const bool halved = comp.h_samp < geometry.max_h;
        // Half the width times half the height. A plane left empty here later tells transform to
        // use full_ instead.
        if (halved) coded_[c].resize(strip / 4);
        blocks_[c].resize(static_cast<size_t>(comp.blocks_wide) * comp.v_samp);
    }
}

void McuRowTransformer::convert_rows(int mcu_row) {
    const int components = geometry_.components;
    for (int y = 0; y < strip_height_; ++y) {
        // Rows below the image reread its last row: at height 17 with 16-row strips, rows 1 to 15
        // of the second strip all read source row 16.
        const int source_y = std::min(mcu_row * strip_height_ + y, image_.height - 1);
        const uint8_t* row = image_.pixels + static_cast<size_t>(source_y) * image_.stride;
        const size_t base = static_cast<size_t>(y) * strip_width_;
        if (halved_) {
            convert_luma_row(row, full_[0].data() + base);
            continue;
        }
        for (int x = 0; x < strip_width_; ++x) {
            const uint8_t* p = row + 3 * static_cast<size_t>(std::min(x, image_.width - 1));
            const Ycc ycc = to_ycc(p[0], p[1], p[2]);
            full_[0][base + x] = ycc.y;
            if (components == 3) {
                full_[1][base + x] = ycc.cb;
                full_[2][base + x] = ycc.cr;
            }
        }
    }
}

// Luma only: the chroma of a 4:2:0 image comes from its halved planes.
void McuRowTransformer::convert_luma_row(const uint8_t* row, float* out) {
    for (int x = 0; x < image_.width; ++x) {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        out[x] = to_ycc(p[0], p[1], p[2]).y;
    }
    // The padding repeats the last converted sample, so the width must be at least 1.
    std::fill(out + image_.width, out + strip_width_, out[image_.width - 1]);
}

void McuRowTransformer::copy_halved_chroma(int mcu_row) {
    const int half_width = strip_width_ / 2;
    // Halved rows advance by 8 per MCU row, since the strip is 16 luma rows high.
    const int first_row = mcu_row * strip_height_ / 2;
    for (int c = 1; c < geometry_.components; ++c) {
        if (coded_[c].empty()) continue;
        for (int y = 0; y < strip_height_ / 2; ++y) {
            float* out = coded_[c].data() + static_cast<size_t>(y) * half_width;
            // Padding can carry x and the row past the halved plane: an image 17 wide has 9 halved
            // samples per row, but 16 are requested here.
            for (int x = 0; x < half_width; ++x) out[x] = halved_->at(c - 1, x, first_row + y);
        }
    }
}

void McuRowTransformer::transform_plane(int component, const std::vector<float>& plane, int plane_width) {
    const ComponentGeometry& comp = geometry_.comp[component];
    for (int row = 0; row < comp.v_samp; ++row) {
        for (int column = 0; column < comp.blocks_wide; ++column) {
            // Top left sample of the block: row 1, column 2 in a plane 32 wide starts at 8 * 32 +
            // 16 = 272.
            const float* origin =
                plane.data() + static_cast<size_t>(row) * block_side * plane_width + column * block_side;
            forward_dct(origin, plane_width,
                        &blocks_[component][static_cast<size_t>(row) * comp.blocks_wide + column]);
        }
    }
}

// The planes must be filled before the loop, which only reads them. Each call depends on mcu_row
// alone, so rows may be transformed in any order.
void McuRowTransformer::transform(int mcu_row) {
    convert_rows(mcu_row);
    if (halved_) copy_halved_chroma(mcu_row);
    for (int c = 0; c < geometry_.components; ++c) {
        const bool halved = !coded_[c].empty();
        transform_plane(c, halved ? coded_[c] : full_[c], halved ? strip_width_ / 2 : strip_width_);
    }
}

}  // namespace tolvar::jpeg_kit
