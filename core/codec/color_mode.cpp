/*
 * Keeps a color mode's palette bytes and entry count in step, compares modes, and holds the table
 * of type and depth pairs that PNG allows. The bit size of a pixel is derived from the channel
 * count, so an undefined color type yields 0 bits rather than an error; check_color_pair is what
 * reports it.
 */
#include "core/codec/color_mode.h"

#include "core/codec/codec_status.h"

namespace tolvar {

void ColorMode::clear_palette() {
    palette.clear();
    palette_size = 0;
}

bool ColorMode::add_palette_entry(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (palette_size >= max_palette_entries) return false;
    palette.resize((palette_size + 1) * 4);
    // Taken after the resize, which may move the vector's storage. palette_size is still the old
    // count, so this points at the new last entry.
    uint8_t* entry = &palette[palette_size * 4];
    entry[0] = r;
    entry[1] = g;
    entry[2] = b;
    entry[3] = a;
    ++palette_size;
    return true;
}

bool operator==(const ColorMode& a, const ColorMode& b) {
    if (a.color_type != b.color_type || a.bit_depth != b.bit_depth) return false;
    if (a.key_defined != b.key_defined) return false;
    // Key values count only when a key is defined; leftovers in modes without one do not make them
    // differ.
    if (a.key_defined && (a.key_r != b.key_r || a.key_g != b.key_g || a.key_b != b.key_b)) return false;
    if (a.palette_size != b.palette_size) return false;
    // The entry counts are known to be equal here, so the index stays inside both palettes.
    for (size_t i = 0; i < a.palette_size * 4; ++i)
        if (a.palette[i] != b.palette[i]) return false;
    return true;
}

unsigned channel_count(unsigned color_type) {
    switch (color_type) {
        case 0:
            return 1;
        case 2:
            return 3;
        case 3:
            return 1;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 0;
    }
}

unsigned bits_per_pixel(unsigned color_type, unsigned bit_depth) {
    // RGB at 16 bits gives 3 * 16 = 48.
    return channel_count(color_type) * bit_depth;
}

unsigned check_color_pair(unsigned color_type, unsigned bit_depth) {
    switch (color_type) {
        case 0:
            return (bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16)
                       ? codec_status::success
                       : codec_status::bad_bit_depth;
        case 2:
        case 4:
        case 6:
            return (bit_depth == 8 || bit_depth == 16) ? codec_status::success : codec_status::bad_bit_depth;
        case 3:
            return (bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8)
                       ? codec_status::success
                       : codec_status::bad_bit_depth;
        default:
            return codec_status::bad_color_type;
    }
}

// Five entries would fit in 3 bits, but PNG has no such depth, so they get 4.
unsigned palette_bit_depth(size_t entries) {
    if (entries <= 2) return 1;
    if (entries <= 4) return 2;
    if (entries <= 16) return 4;
    return 8;
}

ColorMode rgba8_mode() {
    return ColorMode{};
}

}  // namespace tolvar
