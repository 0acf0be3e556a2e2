/*
 * Packs 8-bit RGBA pixels into the rows of an output color mode, writing whole bytes directly and
 * smaller samples through put_bits. For palette modes the palette is loaded into a ColorTree
 * before the first pixel, and the last lookup is reused while the color stays the same.
 */
#include <cstring>

#include "core/codec/checked_math.h"
#include "core/codec/color_convert.h"
#include "core/codec/color_tree.h"

namespace tolvar {

namespace {

// Works only on a zeroed row, as bits are ORed in. At depth 2, x = 5 gives bit 10, so the value
// moves left by 8 - 2 - 2 = 4 in byte 1.
inline void put_bits(uint8_t* row, size_t x, unsigned depth, unsigned value) {
    const size_t bit = x * depth;
    row[bit >> 3] |= static_cast<uint8_t>(value << (8 - depth - (bit & 7)));
}

inline void put16(uint8_t* p, unsigned v8) {
    p[0] = static_cast<uint8_t>(v8);  // v * 257: both bytes equal v
    p[1] = static_cast<uint8_t>(v8);
}

}  // namespace

unsigned convert_rgba8_rows(uint8_t* out, const uint8_t* rgba, unsigned width, unsigned height,
                            const ColorMode& mode) {
    size_t rb = 0;
    row_bytes(width, bits_per_pixel(mode), &rb);
    const unsigned depth = mode.bit_depth;
    ColorTree tree;
    // If the palette lists a color twice, the later entry's index is the one written.
    if (mode.color_type == 3)
        for (size_t i = 0; i < mode.palette_size; ++i) tree.add(&mode.palette[4 * i], static_cast<int>(i));
    uint32_t last_color = 0;
    // No index found yet, so the first pixel is looked up whatever its color.
    int last_index = -1;

    for (unsigned y = 0; y < height; ++y) {
        uint8_t* row = out + y * rb;
        const uint8_t* src = rgba + size_t{y} * width * 4;
        // Clears what put_bits would otherwise OR into, padding bits included.
        if (depth < 8) std::memset(row, 0, rb);
        for (unsigned x = 0; x < width; ++x) {
            const uint8_t* p = src + 4 * size_t{x};
            switch (mode.color_type) {
                case 0:
                    // Below 8 bits the top bits of R survive: 170 at depth 2 becomes 170 >> 6 = 2.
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
                    std::memcpy(&color, p, 4);
                    if (last_index < 0 || color != last_color) {
                        last_index = tree.find(p);
                        last_color = color;
                        // The second test rejects an index too wide for the depth, such as 4 at
                        // depth 2, before put_bits could overwrite a neighbour. Rows already
                        // written stay in out.
                        if (last_index < 0 || (depth < 8 && last_index >= (1 << depth)))
                            return color_not_in_palette;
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
                        // Alpha follows the two gray bytes, so it starts at offset 2 of the
                        // four-byte pixel.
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
