/*
 * Makes truecolour pixels cheaper to compress by changing them in place, then runs a single
 * encoding trial on them. The quality settles a step, hidden colours are filled from their
 * neighbours, and channel values are rounded against their already reduced left and upper
 * neighbours, while three rolling error rows carry the rounding loss forward. Each pixel depends
 * on earlier output, so the scan must run top to bottom and left to right. Hidden colours are set
 * again afterwards, because the scan changes the colours around them.
 */
#include "core/codec/search/lossy_truecolor.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/codec/search/trial_rules.h"

namespace tolvar {

namespace {

// Errors are kept in 1/256 of a level; the diffusion weights sum to 32, so
// a weighted sum is divided by 32 * 256.
constexpr int error_scale = 256;
constexpr int weighted_divisor = 8192;
// Rounds the weighted sum away from zero by half a weight unit.
constexpr int weighted_rounding = 16;
// Two padding entries on each side let the kernel reach x - 2 and x + 2.
constexpr int pad = 2;

// One row of errors, four interleaved channels per pixel. `at` accepts x from -2 to width + 1;
// only real pixels are written, so the padding stays 0 and adds nothing at the image edges.
struct ErrorRow {
    explicit ErrorRow(uint32_t width) : e((width + 2 * pad) * 4, 0) {}
    int& at(long x, int c) { return e[(x + pad) * 4 + c]; }
    std::vector<int> e;
};

int signed_mod(int a, int m) {
    return a % m;
}  // the remainder takes the sign of a

}  // namespace

// Runs from 2 at quality 100 to 8 below 75; an unset quality acts like 90 to 94.
unsigned truecolor_step(const PngSettled& settled) {
    if (settled.quality_unset) return 4;
    const unsigned q = settled.quality;
    if (q >= 100) return 2;
    if (q >= 95) return 3;
    if (q >= 90) return 4;
    if (q >= 85) return 5;
    if (q >= 80) return 6;
    if (q >= 75) return 7;
    return 8;
}

void spread_transparent_colors(uint8_t* pixels, const ImageFacts* facts) {
    const uint32_t w = facts->width, h = facts->height;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t remembered[3] = {0, 0, 0};
        uint8_t* row = pixels + static_cast<size_t>(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = row + x * 4;
            if (p[3] != 0) {
                for (int c = 0; c < 3; ++c) remembered[c] = p[c];
                continue;
            }
            // In the top row the colour halves along a transparent run, so 200 is followed by 100,
            // 50, 25. Lower rows average the running colour with the pixel above, which has
            // already been filled if it was transparent.
            for (int c = 0; c < 3; ++c) {
                const int above = y == 0 ? 0 : p[c - static_cast<long>(w) * 4];
                remembered[c] =
                    static_cast<uint8_t>(y == 0 ? remembered[c] / 2 : (above + remembered[c]) / 2);
                p[c] = remembered[c];
            }
        }
    }
}

void reduce_truecolor(uint8_t* pixels, const PngSettled& settled, const ImageFacts* facts) {
    const uint32_t w = facts->width, h = facts->height;
    const size_t count = static_cast<size_t>(w) * h;
    const int d = static_cast<int>(truecolor_step(settled));
    if (d >= 5) {
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = pixels[i * 4 + c];
                // 0 and 255 stay exact, as they do in the scan below; a 1 becomes 0 and is then
                // left alone there.
                if (v >= 1 && v <= 254) --v;
            }
    }
    if (facts->alpha_in_stats) spread_transparent_colors(pixels, facts);

    ErrorRow rows[3] = {ErrorRow(w), ErrorRow(w), ErrorRow(w)};
    ErrorRow* e0 = &rows[0];  // current row
    ErrorRow* e1 = &rows[1];  // the row above
    ErrorRow* e2 = &rows[2];  // two rows above
    const long stride = static_cast<long>(w) * 4;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = pixels + y * static_cast<size_t>(stride);
        for (long x = 0; x < static_cast<long>(w); ++x) {
            uint8_t* p = row + x * 4;
            for (int c = 0; c < 4; ++c) {
                const int value = p[c];
                // Keeps fully transparent and fully opaque alpha exact, and passes no error on
                // from such values.
                if (value == 0 || value == 255) {
                    e0->at(x, c) = 0;
                    continue;
                }
                int t = 2 * e2->at(x - 1, c) + 3 * e2->at(x, c) + 2 * e2->at(x + 1, c) +
                        2 * e1->at(x - 2, c) + 4 * e1->at(x - 1, c) + 5 * e1->at(x, c) +
                        4 * e1->at(x + 1, c) + 2 * e1->at(x + 2, c) + 3 * e0->at(x - 2, c) +
                        5 * e0->at(x - 1, c);
                t += t >= 0 ? weighted_rounding : -weighted_rounding;
                const int v = value + t / weighted_divisor;
                // Both neighbours hold reduced values, the ones a decoder will predict from;
                // outside the image they count as 0.
                const int above = y == 0 ? 0 : p[c - stride];
                const int left = x == 0 ? 0 : p[c - 4];
                const int predictor = (above + left) / 2;
                int fresh;
                if (c < 3) {
                    // Moves v to the predictor plus a multiple of d. With d = 4, predictor 100 and
                    // v = 107, s is 9, the remainder 1 and the result 108. A negative s truncates
                    // towards the predictor: v = 93 gives s = -5 and 96.
                    const int s = d / 2 + v - predictor;
                    fresh = predictor + s - signed_mod(s, d);
                } else {
                    // The same formula with the step fixed at 2, so alpha precision does not
                    // depend on the quality.
                    fresh = v + 1 - signed_mod(v - predictor + 1, 2);
                }
                if (fresh >= 0 && fresh <= 255) {
                    p[c] = static_cast<uint8_t>(fresh);
                    e0->at(x, c) = (value - fresh) * error_scale;
                } else {
                    // A result outside 0..255 leaves the value as it was, with no error to
                    // diffuse: 253 with predictor 200 and d = 8 would become 256, so it stays 253.
                    e0->at(x, c) = 0;
                }
            }
        }
        // Rotate: the current row becomes the row above.
        ErrorRow* oldest = e2;
        e2 = e1;
        e1 = e0;
        e0 = oldest;
        std::fill(e0->e.begin(), e0->e.end(), 0);
    }

    // A single transparent alpha value gets one unique colour, picked only now that the visible
    // colours are final.
    if (facts->single_alpha)
        pick_unique_transparent_color(pixels, facts);
    else if (facts->alpha_in_stats)
        spread_transparent_colors(pixels, facts);
}

}  // namespace tolvar

#include "core/codec/search/trial_encode.h"

namespace tolvar {

unsigned encode_lossy_truecolor(std::vector<uint8_t>& result, std::vector<uint8_t>& pixels,
                                const PngSettled& settled, ImageJob* job) {
    State state;
    state.settings.filter_strategy = filter_strategy_number(FilterStrategy::min_entropy);
    // Overwrites the caller's pixels, so they stay reduced even if the encoding fails.
    reduce_truecolor(pixels.data(), settled, job);
    choose_lossy_compressor(state, job);
    return encode_trial(result, pixels, state, PaletteOrder{}, job);
}

}  // namespace tolvar
