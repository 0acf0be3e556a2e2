#include "core/codec/adam7.h"

#include <cstring>

#include "core/codec/checked_math.h"

namespace tolvar {

bool adam7_passes(unsigned width, unsigned height, unsigned bpp, Adam7Pass passes[kAdam7Passes]) {
    for (int i = 0; i < kAdam7Passes; ++i) {
        Adam7Pass& p = passes[i];
        p = Adam7Pass{};
        p.width =
            width > kAdam7StartX[i] ? (width - kAdam7StartX[i] + kAdam7StepX[i] - 1) / kAdam7StepX[i] : 0;
        p.height =
            height > kAdam7StartY[i] ? (height - kAdam7StartY[i] + kAdam7StepY[i] - 1) / kAdam7StepY[i] : 0;
        if (p.width == 0 || p.height == 0) continue;
        if (!row_bytes(p.width, bpp, &p.row_bytes)) return false;
        if (!checked_mul(p.height, p.row_bytes, &p.padded_size)) return false;
        if (!checked_mul(p.height, p.row_bytes + 1, &p.filtered_size)) return false;
    }
    return true;
}

namespace {

inline unsigned get_bit_value(const uint8_t* row, size_t bit_pos, unsigned bpp) {
    const unsigned shift = 8 - bpp - static_cast<unsigned>(bit_pos & 7);
    return (row[bit_pos >> 3] >> shift) & ((1u << bpp) - 1);
}

inline void set_bit_value(uint8_t* row, size_t bit_pos, unsigned bpp, unsigned value) {
    const unsigned shift = 8 - bpp - static_cast<unsigned>(bit_pos & 7);
    const unsigned mask = ((1u << bpp) - 1) << shift;
    uint8_t& b = row[bit_pos >> 3];
    b = static_cast<uint8_t>((b & ~mask) | ((value << shift) & mask));
}

}  // namespace

void adam7_scatter(uint8_t* out, const uint8_t* const pass_data[kAdam7Passes], unsigned width,
                   unsigned height, unsigned bpp) {
    Adam7Pass passes[kAdam7Passes];
    adam7_passes(width, height, bpp, passes);
    size_t out_row = 0;
    row_bytes(width, bpp, &out_row);
    if (bpp < 8) std::memset(out, 0, out_row * height);
    for (int i = 0; i < kAdam7Passes; ++i) {
        const Adam7Pass& p = passes[i];
        for (unsigned y = 0; y < p.height; ++y) {
            const uint8_t* src = pass_data[i] + y * p.row_bytes;
            uint8_t* dst = out + (size_t{kAdam7StartY[i]} + size_t{y} * kAdam7StepY[i]) * out_row;
            if (bpp >= 8) {
                const size_t bytes = bpp / 8;
                for (unsigned x = 0; x < p.width; ++x) {
                    const size_t ox = kAdam7StartX[i] + size_t{x} * kAdam7StepX[i];
                    std::memcpy(dst + ox * bytes, src + x * bytes, bytes);
                }
            } else {
                for (unsigned x = 0; x < p.width; ++x) {
                    const size_t ox = kAdam7StartX[i] + size_t{x} * kAdam7StepX[i];
                    set_bit_value(dst, ox * bpp, bpp, get_bit_value(src, size_t{x} * bpp, bpp));
                }
            }
        }
    }
}

void adam7_gather(uint8_t* const pass_data[kAdam7Passes], const uint8_t* in, unsigned width, unsigned height,
                  unsigned bpp) {
    Adam7Pass passes[kAdam7Passes];
    adam7_passes(width, height, bpp, passes);
    size_t in_row = 0;
    row_bytes(width, bpp, &in_row);
    for (int i = 0; i < kAdam7Passes; ++i) {
        const Adam7Pass& p = passes[i];
        if (bpp < 8) std::memset(pass_data[i], 0, p.padded_size);
        for (unsigned y = 0; y < p.height; ++y) {
            uint8_t* dst = pass_data[i] + y * p.row_bytes;
            const uint8_t* src = in + (size_t{kAdam7StartY[i]} + size_t{y} * kAdam7StepY[i]) * in_row;
            if (bpp >= 8) {
                const size_t bytes = bpp / 8;
                for (unsigned x = 0; x < p.width; ++x) {
                    const size_t ix = kAdam7StartX[i] + size_t{x} * kAdam7StepX[i];
                    std::memcpy(dst + x * bytes, src + ix * bytes, bytes);
                }
            } else {
                for (unsigned x = 0; x < p.width; ++x) {
                    const size_t ix = kAdam7StartX[i] + size_t{x} * kAdam7StepX[i];
                    set_bit_value(dst, size_t{x} * bpp, bpp, get_bit_value(src, ix * bpp, bpp));
                }
            }
        }
    }
}

}  // namespace tolvar
