// How the pixels of a PNG image are stored: color type, bit depth, palette
// and transparent key color.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar {

struct ColorMode {
    unsigned color_type = 6;  // 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
    unsigned bit_depth = 8;
    std::vector<uint8_t> palette;  // RGBA quadruples, 4 * palette_size bytes
    size_t palette_size = 0;       // entry count, at most 256
    unsigned key_defined = 0;
    unsigned key_r = 0;  // key values in the 16-bit range; gray uses key_r only
    unsigned key_g = 0;
    unsigned key_b = 0;

    void clear_palette();
    // Appends one entry; returns false when the palette already holds 256.
    bool add_palette_entry(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

    friend bool operator==(const ColorMode& a, const ColorMode& b);
};

// The most palette entries a PNG can index.
constexpr size_t max_palette_entries = 256;

// Channels per pixel of a color type; 0 for the undefined types 1 and 5 and
// anything above 6.
unsigned channel_count(unsigned color_type);
unsigned bits_per_pixel(unsigned color_type, unsigned bit_depth);
inline unsigned bits_per_pixel(const ColorMode& mode) {
    return bits_per_pixel(mode.color_type, mode.bit_depth);
}

// 0 when the pair is one the PNG format allows; otherwise the codec code
// (31 unknown color type, 37 depth not allowed for the type).
unsigned check_color_pair(unsigned color_type, unsigned bit_depth);

// The smallest bit depth whose indices reach `entries` palette entries.
unsigned palette_bit_depth(size_t entries);

// The default working format: 8-bit RGBA without palette or key.
ColorMode rgba8_mode();

}  // namespace tolvar
