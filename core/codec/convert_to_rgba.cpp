/*
 * Expands decoded PNG rows of any allowed color mode to 8-bit RGBA. convert_rows_to_rgba8 steps
 * through the rows and passes each to the helper for its color type, which unpacks samples,
 * applies the key where the type can have one, and writes four bytes per pixel.
 * palette_indices_fit reads the same packed rows without converting them, so a caller can reject
 * bad indices that palette_row would turn into black.
 */
#include <cstring>

#include "core/codec/color_convert.h"

namespace tolvar {

namespace {

// Joins the two bytes high byte first, the order PNG uses, for comparison with the 16-bit key
// values.
inline unsigned read16(const uint8_t* p) {
    return (unsigned{p[0]} << 8) | p[1];
}

inline void put(uint8_t* p, unsigned r, unsigned g, unsigned b, unsigned a) {
    p[0] = static_cast<uint8_t>(r);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(b);
    p[3] = static_cast<uint8_t>(a);
}

void gray_row(uint8_t* out, const uint8_t* in, unsigned width, const ColorMode& m) {
    const unsigned depth = m.bit_depth;
    if (depth == 16) {
        for (unsigned x = 0; x < width; ++x) {
            const unsigned v = (unsigned{in[2 * x]} << 8) | in[2 * x + 1];
            // Both bytes take part in the match although only the high one is output, so a gray
            // that merely looks like the key stays opaque.
            const unsigned a = (m.key_defined && v == m.key_r) ? 0 : 255;
            put(out + 4 * x, in[2 * x], in[2 * x], in[2 * x], a);
        }
        return;
    }
    const unsigned max = (1u << depth) - 1;
    // At depth 4, max is 15 and scale is 17, so sample 10 becomes 170 and sample 15 becomes 255.
    const unsigned scale = 255 / max;  // exact for depths 1, 2, 4, 8
    // At depth 8 this is 1 and the shift below is 0, so the same loop serves whole-byte samples.
    const unsigned per_byte = 8 / depth;
    for (unsigned x = 0; x < width; ++x) {
        const unsigned shift = 8 - depth - (x % per_byte) * depth;
        const unsigned v = (in[x / per_byte] >> shift) & max;
        // v is still unscaled here, in the same range as the key of a low-depth image.
        const unsigned a = (m.key_defined && v == m.key_r) ? 0 : 255;
        const unsigned g = v * scale;
        put(out + 4 * x, g, g, g, a);
    }
}

void rgb_row(uint8_t* out, const uint8_t* in, unsigned width, const ColorMode& m) {
    if (m.bit_depth == 16) {
        for (unsigned x = 0; x < width; ++x) {
            const uint8_t* p = in + 6 * x;
            const bool key =
                m.key_defined && read16(p) == m.key_r && read16(p + 2) == m.key_g && read16(p + 4) == m.key_b;
            // Keeps the high byte of each channel, after the key test has used all six bytes.
            put(out + 4 * x, p[0], p[2], p[4], key ? 0 : 255);
        }
        return;
    }
    // Without a key each pixel is opaque, so this loop needs no comparisons.
    if (!m.key_defined) {
        for (unsigned x = 0; x < width; ++x) put(out + 4 * x, in[3 * x], in[3 * x + 1], in[3 * x + 2], 255);
        return;
    }
    for (unsigned x = 0; x < width; ++x) {
        const uint8_t* p = in + 3 * x;
        const bool key = p[0] == m.key_r && p[1] == m.key_g && p[2] == m.key_b;
        put(out + 4 * x, p[0], p[1], p[2], key ? 0 : 255);
    }
}

// Leftmost pixels sit in the high bits: at depth 1, x = 10 is byte 1 with shift 8 - 1 - 2 = 5.
// Valid for depths 1, 2, 4 and 8 only.
unsigned palette_index(const uint8_t* in, unsigned x, unsigned depth) {
    if (depth == 8) return in[x];
    const unsigned per_byte = 8 / depth;
    return (in[x / per_byte] >> (8 - depth - (x % per_byte) * depth)) & ((1u << depth) - 1);
}

void palette_row(uint8_t* out, const uint8_t* in, unsigned width, const ColorMode& m) {
    const unsigned depth = m.bit_depth;
    for (unsigned x = 0; x < width; ++x) {
        const unsigned index = palette_index(in, x, depth);
        // An index the depth allows may still lie past a short palette; the test prevents a read
        // beyond its end.
        if (index < m.palette_size)
            std::memcpy(out + 4 * x, &m.palette[4 * size_t{index}], 4);
        else
            put(out + 4 * x, 0, 0, 0, 255);
    }
}

void gray_alpha_row(uint8_t* out, const uint8_t* in, unsigned width, unsigned depth) {
    // The distance from gray to alpha in bytes; a pixel is twice that, 2 bytes at depth 8 and 4 at
    // depth 16.
    const unsigned step = depth == 16 ? 2 : 1;
    for (unsigned x = 0; x < width; ++x) {
        const uint8_t g = in[2 * step * x];
        put(out + 4 * x, g, g, g, in[2 * step * x + step]);
    }
}

void rgba_row(uint8_t* out, const uint8_t* in, unsigned width, unsigned depth) {
    if (depth == 8) {
        std::memcpy(out, in, size_t{width} * 4);
        return;
    }
    for (unsigned x = 0; x < width; ++x) {
        // Eight bytes per pixel, with the high bytes at the even offsets.
        const uint8_t* p = in + 8 * x;
        put(out + 4 * x, p[0], p[2], p[4], p[6]);
    }
}

}  // namespace

void convert_rows_to_rgba8(uint8_t* out, const uint8_t* in, size_t row_bytes, unsigned width, unsigned height,
                           const ColorMode& mode) {
    const size_t out_row = size_t{width} * 4;
    for (unsigned y = 0; y < height; ++y) {
        // The input stride comes from the caller because rows below 8 bits are padded to whole
        // bytes: 5 pixels at 4 bits take 3 bytes.
        const uint8_t* src = in + y * row_bytes;
        uint8_t* dst = out + y * out_row;
        switch (mode.color_type) {
            case 0:
                gray_row(dst, src, width, mode);
                break;
            case 2:
                rgb_row(dst, src, width, mode);
                break;
            case 3:
                palette_row(dst, src, width, mode);
                break;
            case 4:
                gray_alpha_row(dst, src, width, mode.bit_depth);
                break;
            default:
                rgba_row(dst, src, width, mode.bit_depth);
                break;
        }
    }
}

bool palette_indices_fit(const uint8_t* in, size_t row_bytes, unsigned width, unsigned height,
                         const ColorMode& mode) {
    // Every index of the bit depth has an entry: nothing to look at.
    if (mode.palette_size >= (size_t{1} << mode.bit_depth)) return true;
    // Reached only when some index of this depth has no entry, such as 3 in a 2-bit image with
    // three entries. Rows are read pixel by pixel up to width, which leaves padding bits out, and
    // the first bad index ends the scan.
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* row = in + y * row_bytes;
        for (unsigned x = 0; x < width; ++x)
            if (palette_index(row, x, mode.bit_depth) >= mode.palette_size) return false;
    }
    return true;
}

}  // namespace tolvar
