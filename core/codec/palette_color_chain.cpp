// The color chains: at each step the remaining entry with the smallest score
// against the color placed last moves into the next position.
#include <cmath>
#include <cstring>
#include <utility>

#include "core/codec/palette_order_steps.h"

namespace tolvar {

namespace {

// Images at least this large start the chain from opaque white rather than
// from transparent white: big images are mostly opaque, so an opaque start
// keeps the first entry's alpha difference small.
constexpr uint64_t opaque_start_pixels = 1638401;

int64_t sq(int d) {
    return int64_t{d} * d;
}

int64_t score(PaletteMethod order, const uint8_t* c, const uint8_t* prev) {
    const double r = c[0], g = c[1], b = c[2];
    const int64_t da2 = sq(c[3] - prev[3]);
    const double dr2 = static_cast<double>(sq(c[0] - prev[0]));
    const double dg2 = static_cast<double>(sq(c[1] - prev[1]));
    const double db2 = static_cast<double>(sq(c[2] - prev[2]));
    switch (order) {
        case PaletteMethod::red_brightness_chain:
            return static_cast<int64_t>(std::trunc(r + 0.5 * g + 0.1 * b + 16.0 * static_cast<double>(da2)));
        case PaletteMethod::blue_distance_chain:
            return static_cast<int64_t>(std::trunc(0.2 * dr2 + std::trunc(db2 + 0.8 * dg2))) + 12 * da2;
        case PaletteMethod::green_brightness_chain:
            return static_cast<int64_t>(std::trunc(0.6 * r + 0.8 * g + 0.1 * b + static_cast<double>(da2)));
        case PaletteMethod::red_distance_chain:
            return static_cast<int64_t>(
                       std::trunc(0.5 * dr2 + std::trunc(0.2 * dg2 + std::trunc(0.3 * db2)))) +
                   12 * da2;
        default:  // yellow_brightness_chain
            return static_cast<int64_t>(std::trunc(0.7 * r + 0.7 * g + 0.1 * b + static_cast<double>(da2)));
    }
}

}  // namespace

void order_by_color_chain(ColorMode* palette, PaletteMethod order, uint64_t pixel_count) {
    uint8_t* p = palette->palette.data();
    const size_t n = palette->palette_size;
    uint8_t prev[4] = {255, 255, 255, static_cast<uint8_t>(pixel_count < opaque_start_pixels ? 0 : 255)};
    for (size_t pos = 0; pos < n; ++pos) {
        size_t best = pos;
        int64_t best_score = score(order, p + 4 * pos, prev);
        for (size_t j = pos + 1; j < n; ++j) {
            const int64_t s = score(order, p + 4 * j, prev);
            if (s < best_score) best_score = s, best = j;
        }
        for (int c = 0; c < 4; ++c) std::swap(p[4 * pos + c], p[4 * best + c]);
        std::memcpy(prev, p + 4 * pos, 4);
    }
}

}  // namespace tolvar
