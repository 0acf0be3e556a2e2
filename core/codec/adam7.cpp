/*
 * Converts between a full image and its seven Adam7 passes, in both directions. adam7_passes
 * derives each pass's size, and adam7_scatter and adam7_gather call it again to find where pass
 * pixels lie in the full image. Both copy whole bytes from 8 bits per pixel up and single bit
 * fields below that. They do not look at its result, so the dimensions must be ones it accepts.
 */
#include "core/codec/adam7.h"

#include <cstring>

#include "core/codec/checked_math.h"

namespace tolvar {

bool adam7_passes(unsigned width, unsigned height, unsigned bpp, Adam7Pass passes[adam7_pass_count]) {
    for (int i = 0; i < adam7_pass_count; ++i) {
        Adam7Pass& p = passes[i];
        p = Adam7Pass{};
        // Rounds up, so a partly filled last step still counts: width 5 in pass 1 gives (5 - 4 +
        // 7) / 8 = 1. The comparison keeps the unsigned subtraction from wrapping when the image
        // ends before the pass starts.
        p.width =
            width > adam7_start_x[i] ? (width - adam7_start_x[i] + adam7_step_x[i] - 1) / adam7_step_x[i] : 0;
        p.height = height > adam7_start_y[i]
                       ? (height - adam7_start_y[i] + adam7_step_y[i] - 1) / adam7_step_y[i]
                       : 0;
        // An empty pass keeps the zero sizes from the reset above; otherwise width 0 with height 3
        // would count three filter bytes.
        if (p.width == 0 || p.height == 0) continue;
        if (!row_bytes(p.width, bpp, &p.row_bytes)) return false;
        if (!checked_mul(p.height, p.row_bytes, &p.padded_size)) return false;
        if (!checked_mul(p.height, p.row_bytes + 1, &p.filtered_size)) return false;
    }
    return true;
}

namespace {

inline unsigned get_bit_value(const uint8_t* row, size_t bit_pos, unsigned bpp) {
    // Pixels fill a byte from its high bits down: at 2 bits per pixel, bit_pos 10 is byte 1 with
    // shift 4. Depths of 1, 2 or 4 never straddle two bytes.
    const unsigned shift = 8 - bpp - static_cast<unsigned>(bit_pos & 7);
    return (row[bit_pos >> 3] >> shift) & ((1u << bpp) - 1);
}

inline void set_bit_value(uint8_t* row, size_t bit_pos, unsigned bpp, unsigned value) {
    const unsigned shift = 8 - bpp - static_cast<unsigned>(bit_pos & 7);
    const unsigned mask = ((1u << bpp) - 1) << shift;
    uint8_t& b = row[bit_pos >> 3];
    // Replaces this pixel's bits alone, since its neighbours in the byte may already be written.
    b = static_cast<uint8_t>((b & ~mask) | ((value << shift) & mask));
}

}  // namespace

void adam7_scatter(uint8_t* out, const uint8_t* const pass_data[adam7_pass_count], unsigned width,
                   unsigned height, unsigned bpp) {
    Adam7Pass passes[adam7_pass_count];
    adam7_passes(width, height, bpp, passes);
    size_t out_row = 0;
    row_bytes(width, bpp, &out_row);
    // Packed writes never touch the padding bits at a row's end, so they are zeroed first.
    if (bpp < 8) std::memset(out, 0, out_row * height);
    for (int i = 0; i < adam7_pass_count; ++i) {
        const Adam7Pass& p = passes[i];
        for (unsigned y = 0; y < p.height; ++y) {
            const uint8_t* src = pass_data[i] + y * p.row_bytes;
            uint8_t* dst = out + (size_t{adam7_start_y[i]} + size_t{y} * adam7_step_y[i]) * out_row;
            if (bpp >= 8) {
                const size_t bytes = bpp / 8;
                for (unsigned x = 0; x < p.width; ++x) {
                    const size_t ox = adam7_start_x[i] + size_t{x} * adam7_step_x[i];
                    std::memcpy(dst + ox * bytes, src + x * bytes, bytes);
                }
            } else {
                for (unsigned x = 0; x < p.width; ++x) {
                    const size_t ox = adam7_start_x[i] + size_t{x} * adam7_step_x[i];
                    set_bit_value(dst, ox * bpp, bpp, get_bit_value(src, size_t{x} * bpp, bpp));
                }
            }
        }
    }
}

void adam7_gather(uint8_t* const pass_data[adam7_pass_count], const uint8_t* in, unsigned width,
                  unsigned height, unsigned bpp) {
    Adam7Pass passes[adam7_pass_count];
    adam7_passes(width, height, bpp, passes);
    size_t in_row = 0;
    row_bytes(width, bpp, &in_row);
    for (int i = 0; i < adam7_pass_count; ++i) {
        const Adam7Pass& p = passes[i];
        if (bpp < 8) std::memset(pass_data[i], 0, p.padded_size);
        for (unsigned y = 0; y < p.height; ++y) {
            uint8_t* dst = pass_data[i] + y * p.row_bytes;
            // Pass 3 has start 0 and step 4, so its row 1 comes from image row 4.
            const uint8_t* src = in + (size_t{adam7_start_y[i]} + size_t{y} * adam7_step_y[i]) * in_row;
            if (bpp >= 8) {
                const size_t bytes = bpp / 8;
                for (unsigned x = 0; x < p.width; ++x) {
                    const size_t ix = adam7_start_x[i] + size_t{x} * adam7_step_x[i];
                    std::memcpy(dst + x * bytes, src + ix * bytes, bytes);
                }
            } else {
                for (unsigned x = 0; x < p.width; ++x) {
                    const size_t ix = adam7_start_x[i] + size_t{x} * adam7_step_x[i];
                    set_bit_value(dst, size_t{x} * bpp, bpp, get_bit_value(src, ix * bpp, bpp));
                }
            }
        }
    }
}

}  // namespace tolvar
