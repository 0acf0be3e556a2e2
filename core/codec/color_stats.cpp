/*
 * Scans an RGBA image once to learn whether it needs color, an alpha channel or only a transparent
 * key, how many gray bits suffice, and which distinct colors it holds; a ColorTree recognises
 * colors already counted. A short second scan confirms the key against pixels that came before it
 * was chosen. plain_color_mode then turns these facts into a mode, relying on key and alpha not
 * both being set.
 */
#include "core/codec/color_stats.h"

#include <cstring>

#include "core/codec/color_tree.h"

namespace tolvar {

namespace {

// Bits a gray value needs: 1 for 0 and 255, 2 for multiples of 85, 4 for
// multiples of 17, else 8.
unsigned gray_bits(unsigned v) {
    // The tests run from fewest bits up, since 0 and 255 are also multiples of 85 and of 17. For
    // example, 170 needs 2 bits, 34 needs 4 and 35 needs 8.
    if (v == 0 || v == 255) return 1;
    if (v % 85 == 0) return 2;
    if (v % 17 == 0) return 4;
    return 8;
}

bool same_color(const uint8_t* p, const ColorStats& s) {
    return p[0] == s.key_r && p[1] == s.key_g && p[2] == s.key_b;
}

}  // namespace

void gather_color_stats(ColorStats* stats, const uint8_t* rgba, size_t pixel_count) {
    ColorStats& s = *stats;
    s = ColorStats{};
    ColorTree seen;
    bool counting = true;
    uint32_t previous = 0;
    for (size_t i = 0; i < pixel_count; ++i) {
        const uint8_t* p = rgba + 4 * i;
        uint32_t value;
        std::memcpy(&value, p, 4);
        // Runs of one color need only one lookup.
        const bool repeat = i > 0 && value == previous;
        previous = value;
        if (counting && !repeat && seen.find(p) < 0) {
            if (s.color_count < 256) std::memcpy(s.stats_palette + 4 * s.color_count, p, 4);
            seen.add(p, static_cast<int>(s.color_count));
            ++s.color_count;
            // The 257th color is counted but not stored in stats_palette, which is full at 256;
            // after that the tree is no longer searched or grown.
            if (s.color_count >= color_count_limit) counting = false;
        }
        if (!s.colored && (p[0] != p[1] || p[1] != p[2])) {
            s.colored = true;
            s.bits = 8;
        }
        if (!s.alpha) {
            const uint8_t a = p[3];
            // A partly transparent pixel, or a second transparent color beside the key, cannot be
            // expressed by a single key.
            if (a != 255 && (a != 0 || (s.key && !same_color(p, s)))) {
                s.alpha = true;
                s.key = false;
                s.bits = 8;
            } else if (a == 0 && !s.key) {
                s.key = true;
                s.key_r = p[0];
                s.key_g = p[1];
                s.key_b = p[2];
            } else if (a == 255 && s.key && same_color(p, s)) {
                s.alpha = true;
                s.key = false;
                s.bits = 8;
            }
        }
        if (!s.colored && !s.alpha && s.bits < 8) {
            // R stands for the gray value, as R, G and B are equal while colored is false.
            const unsigned need = gray_bits(p[0]);
            if (need > s.bits) s.bits = need;
        }
        // By now bits is 8 and no later pixel can change a result.
        if (s.colored && s.alpha && !counting) break;
    }
    // An opaque pixel of the key color seen before the first transparent
    // pixel also rules the key out.
    if (s.key && !s.alpha) {
        for (size_t i = 0; i < pixel_count; ++i) {
            const uint8_t* p = rgba + 4 * i;
            if (p[3] != 0 && same_color(p, s)) {
                s.alpha = true;
                s.key = false;
                s.bits = 8;
                break;
            }
        }
    }
}

ColorMode plain_color_mode(const ColorStats& stats) {
    ColorMode mode;
    mode.bit_depth = stats.bits;
    if (stats.alpha)
        mode.color_type = stats.colored ? 6 : 4;
    else
        mode.color_type = stats.colored ? 2 : 0;
    if (!stats.alpha && stats.key) {
        // Brings the key down to the sample's depth. Gray values that fit a lower depth repeat
        // their bits, so the low bits are the sample: 170 at depth 2 gives 170 & 3 = 2, which
        // scales back to 2 * 85.
        const unsigned mask = (1u << mode.bit_depth) - 1;
        mode.key_defined = 1;
        mode.key_r = stats.key_r & mask;
        mode.key_g = stats.key_g & mask;
        mode.key_b = stats.key_b & mask;
    }
    return mode;
}

}  // namespace tolvar
