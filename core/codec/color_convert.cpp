/*
 * Turns packed PNG rows into 8-bit RGBA and RGBA pixels back into packed rows, with the ColorMode
 * deciding the layout. Towards RGBA, one switch per row picks a helper that writes four bytes per
 * pixel. The other way, the switch runs per pixel, and palette images first load their palette
 * into a ColorTree to find each color's index. palette_indices_fit is a separate pass over packed
 * rows, because palette_row paints an index past the palette black and reports nothing. Buffer
 * sizes and the type and depth pair are not checked here, so callers must pass matching ones.
 */
#include "core/codec/color_convert.h"

#include <cstring>

#include "core/codec/checked_math.h"
#include "core/codec/codec_status.h"
#include "core/codec/color_tree.h"

namespace tolvar {

// At depth 2, index 5 lies in byte 5 / 4 = 1 with a shift of 8 - 2 - 1 * 2 = 4, so bits 5 and 4
// are returned. Depth 16 must not reach this: per_byte would be 0 and the division undefined.
unsigned packed_sample(const uint8_t* in, size_t index, unsigned depth) {
    if (depth == 8) return in[index];
    const unsigned per_byte = 8 / depth;
    return (in[index / per_byte] >> (8 - depth - (index % per_byte) * depth)) & ((1u << depth) - 1);
}

namespace {

// PNG stores 16-bit samples high byte first; building the value from bytes keeps it independent of
// the machine's byte order.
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
            // The key is compared before the low byte is dropped: 0x1234 and 0x1235 both come out
            // as gray 0x12, but only the one equal to the key turns transparent.
            const unsigned a = (m.key_defined && v == m.key_r) ? 0 : 255;
            put(out + 4 * x, in[2 * x], in[2 * x], in[2 * x], a);
        }
        return;
    }
    const unsigned max = (1u << depth) - 1;
    // At depth 2, max is 3 and scale is 85, so samples 0 to 3 become 0, 85, 170 and 255.
    const unsigned scale = 255 / max;  // exact for depths 1, 2, 4, 8
    const unsigned per_byte = 8 / depth;
    for (unsigned x = 0; x < width; ++x) {
        const unsigned shift = 8 - depth - (x % per_byte) * depth;
        const unsigned v = (in[x / per_byte] >> shift) & max;
        // The key is matched against the raw sample, not the scaled gray, so at depth 2 only a
        // key_r of 0 to 3 can match.
        const unsigned a = (m.key_defined && v == m.key_r) ? 0 : 255;
        const unsigned g = v * scale;
        put(out + 4 * x, g, g, g, a);
    }
}

void rgb_row(uint8_t* out, const uint8_t* in, unsigned width, const ColorMode& m) {
    if (m.bit_depth == 16) {
        for (unsigned x = 0; x < width; ++x) {
            // A pixel is six bytes here; offsets 0, 2 and 4 are the high bytes of R, G and B, the
            // ones kept in the output.
            const uint8_t* p = in + 6 * x;
            const bool key =
                m.key_defined && read16(p) == m.key_r && read16(p + 2) == m.key_g && read16(p + 4) == m.key_b;
            put(out + 4 * x, p[0], p[2], p[4], key ? 0 : 255);
        }
        return;
    }
    // Testing for the key once per row spares images without one the comparison on each pixel.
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

void palette_row(uint8_t* out, const uint8_t* in, unsigned width, const ColorMode& m) {
    const unsigned depth = m.bit_depth;
    for (unsigned x = 0; x < width; ++x) {
        const unsigned index = packed_sample(in, x, depth);
        // This bound keeps the copy inside the palette vector, which may hold fewer entries than
        // the bit depth can name.
        if (index < m.palette_size)
            std::memcpy(out + 4 * x, &m.palette[4 * size_t{index}], 4);
        else
            put(out + 4 * x, 0, 0, 0, 255);
    }
}

void gray_alpha_row(uint8_t* out, const uint8_t* in, unsigned width, unsigned depth) {
    // Bytes per sample. At 16 bits a pixel takes four bytes, so gray's high byte is at 4 * x and
    // alpha's at 4 * x + 2.
    const unsigned step = depth == 16 ? 2 : 1;
    for (unsigned x = 0; x < width; ++x) {
        const uint8_t g = in[2 * step * x];
        put(out + 4 * x, g, g, g, in[2 * step * x + step]);
    }
}

void rgba_row(uint8_t* out, const uint8_t* in, unsigned width, unsigned depth) {
    // At 8 bits the row already has the output layout and can be copied whole.
    if (depth == 8) {
        std::memcpy(out, in, size_t{width} * 4);
        return;
    }
    for (unsigned x = 0; x < width; ++x) {
        const uint8_t* p = in + 8 * x;
        put(out + 4 * x, p[0], p[2], p[4], p[6]);
    }
}

}  // namespace

void convert_rows_to_rgba8(uint8_t* out, const uint8_t* in, size_t row_bytes, unsigned width, unsigned height,
                           const ColorMode& mode) {
    // Output rows follow each other without padding, while input rows are row_bytes apart: 10
    // pixels at 1 bit take 2 bytes in and 40 bytes out.
    const size_t out_row = size_t{width} * 4;
    for (unsigned y = 0; y < height; ++y) {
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
    // With 10 entries at depth 4 the scan looks for indices 10 to 15. It stops at width, so
    // padding bits at the end of a row cannot fail the check.
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* row = in + y * row_bytes;
        for (unsigned x = 0; x < width; ++x)
            if (packed_sample(row, x, mode.bit_depth) >= mode.palette_size) return false;
    }
    return true;
}

namespace {

// Bits are ORed in, so the row must be zero beforehand and value must fit in depth bits, or
// neighbouring samples are damaged. At depth 4, x = 3 gives bit 12, which is byte 1 with shift 0,
// the low half.
inline void put_bits(uint8_t* row, size_t x, unsigned depth, unsigned value) {
    const size_t bit = x * depth;
    row[bit >> 3] |= static_cast<uint8_t>(value << (8 - depth - (bit & 7)));
}

inline void put16(uint8_t* p, unsigned v8) {
    p[0] = static_cast<uint8_t>(v8);  // v * 257: both bytes equal v
    p[1] = static_cast<uint8_t>(v8);
}

}  // namespace

// Rows are written as they are converted, so when a color is not found, out already holds the
// pixels before it and must not be used as a finished image.
unsigned convert_rgba8_rows(uint8_t* out, const uint8_t* rgba, unsigned width, unsigned height,
                            const ColorMode& mode) {
    size_t rb = 0;
    row_bytes(width, bits_per_pixel(mode), &rb);
    const unsigned depth = mode.bit_depth;
    ColorTree tree;
    if (mode.color_type == 3)
        for (size_t i = 0; i < mode.palette_size; ++i) tree.add(&mode.palette[4 * i], static_cast<int>(i));
    // Remembers the latest lookup so that a run of one color searches the tree once. The index of
    // -1 forces a search for the first pixel, even if its color equals the initial 0.
    uint32_t last_color = 0;
    int last_index = -1;

    for (unsigned y = 0; y < height; ++y) {
        uint8_t* row = out + y * rb;
        const uint8_t* src = rgba + size_t{y} * width * 4;
        // put_bits only sets bits, so old contents must go first; this also leaves the padding
        // bits at zero.
        if (depth < 8) std::memset(row, 0, rb);
        for (unsigned x = 0; x < width; ++x) {
            const uint8_t* p = src + 4 * size_t{x};
            switch (mode.color_type) {
                case 0:
                    if (depth == 16)
                        put16(row + 2 * size_t{x}, p[0]);
                    else if (depth == 8)
                        row[x] = p[0];
                    else
                        put_bits(row, x, depth, p[0] >> (8 - depth));
                    break;
                case 2:
                    if (depth == 16) {
                        for (int c = 0; c < 3; ++c) put16(row + 6 * size_t{x} + 2 * c, p[c]);
                    } else {
                        std::memcpy(row + 3 * size_t{x}, p, 3);
                    }
                    break;
                case 3: {
                    uint32_t color;
                    // The four bytes are only compared for equality, so byte order does not
                    // matter; memcpy avoids an unaligned read.
                    std::memcpy(&color, p, 4);
                    if (last_index < 0 || color != last_color) {
                        last_index = tree.find(p);
                        last_color = color;
                        // A color can be in the palette and still have no usable index: with 20
                        // entries at depth 4, index 16 needs a fifth bit and would spill into the
                        // neighbouring sample.
                        if (last_index < 0 || (depth < 8 && last_index >= (1 << depth)))
                            return codec_status::color_not_in_palette;
                    }
                    if (depth == 8)
                        row[x] = static_cast<uint8_t>(last_index);
                    else
                        put_bits(row, x, depth, static_cast<unsigned>(last_index));
                    break;
                }
                case 4:
                    if (depth == 16) {
                        put16(row + 4 * size_t{x}, p[0]);
                        put16(row + 4 * size_t{x} + 2, p[3]);
                    } else {
                        row[2 * size_t{x}] = p[0];
                        row[2 * size_t{x} + 1] = p[3];
                    }
                    break;
                default:
                    if (depth == 16) {
                        for (int c = 0; c < 4; ++c) put16(row + 8 * size_t{x} + 2 * c, p[c]);
                    } else {
                        std::memcpy(row + 4 * size_t{x}, p, 4);
                    }
                    break;
            }
        }
    }
    return 0;
}

}  // namespace tolvar
