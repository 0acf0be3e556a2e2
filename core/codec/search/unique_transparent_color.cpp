/*
 * Gives the fully transparent pixels of an RGBA buffer one shared colour, in place. For images
 * that are not gray it starts from the colour of the first pixel with nonzero alpha, gathers the
 * colours of the pixels with alpha 255 in a set, and moves away from the starting colour only when
 * that set holds it. A last pass writes the result into the pixels with alpha 0.
 */
#include "core/codec/search/unique_transparent_color.h"

#include <cstddef>
#include <random>
#include <unordered_set>

namespace tolvar {

namespace {

// Distinct colours get distinct keys: (1, 2, 3) becomes 0x010203.
uint32_t rgb_key(const uint8_t* p) {
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

}  // namespace

void pick_unique_transparent_color(uint8_t* pixels, const ImageJob* job) {
    const size_t count = job->pixel_count;
    uint8_t color[3] = {0, 0, 0};
    // A gray job skips the search and keeps black, whose equal channels leave the image gray.
    if (!job->is_gray) {
        for (size_t i = 0; i < count; ++i) {
            if (pixels[i * 4 + 3] != 0) {
                color[0] = pixels[i * 4];
                color[1] = pixels[i * 4 + 1];
                color[2] = pixels[i * 4 + 2];
                break;
            }
        }
        std::unordered_set<uint32_t> opaque;
        for (size_t i = 0; i < count; ++i)
            if (pixels[i * 4 + 3] == 255) opaque.insert(rgb_key(pixels + i * 4));
        if (opaque.count(rgb_key(color))) {
            bool found = false;
            // One channel at a time, upwards from its value, the others kept.
            for (int c = 0; c < 3 && !found; ++c) {
                // A channel at 0 or 255 is passed over. With (10, 20, 30) and (11, 20, 30) opaque,
                // red finds 11 taken and settles on 12.
                if (color[c] < 1 || color[c] > 254) continue;
                uint8_t trial[3] = {color[0], color[1], color[2]};
                for (int v = color[c] + 1; v <= 254 && !found; ++v) {
                    trial[c] = static_cast<uint8_t>(v);
                    if (!opaque.count(rgb_key(trial))) {
                        color[c] = static_cast<uint8_t>(v);
                        found = true;
                    }
                }
            }
            // Last resort: random colours; at most 255^3 - 1 can be taken,
            // and far fewer opaque colours exist in any image we read.
            std::mt19937 rng(static_cast<uint32_t>(count));
            std::uniform_int_distribution<int> channel(0, 254);
            while (!found) {
                const uint8_t trial[3] = {static_cast<uint8_t>(channel(rng)),
                                          static_cast<uint8_t>(channel(rng)),
                                          static_cast<uint8_t>(channel(rng))};
                if (!opaque.count(rgb_key(trial))) {
                    color[0] = trial[0];
                    color[1] = trial[1];
                    color[2] = trial[2];
                    found = true;
                }
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + i * 4;
        if (p[3] == 0) {
            p[0] = color[0];
            p[1] = color[1];
            p[2] = color[2];
        }
    }
}

}  // namespace tolvar
