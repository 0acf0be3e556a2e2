// The stages that look at transparency.
#include "core/png/alpha_stages.h"

#include <cmath>
#include <cstddef>

namespace tolvar {

// Relies on `trns_entries`, which count_palette_alpha() fills in.
void force_opaque_palette(uint8_t* pixels, ImageFacts* facts) {
    if (facts->trns_entries != 0) return;
    for (size_t i = 0; i < facts->pixel_count; ++i) pixels[i * 4 + 3] = 255;
}

// Adds to the counters and only ever clears `near_opaque`, so the caller sets their starting
// values. Alphas 255, 128, 128, 0 add 3 translucent and 1 clear pixel, and `single_alpha` becomes
// false.
void measure_alpha(const uint8_t* pixels, ImageFacts* facts) {
    // -1 lies outside the byte range, so alpha 0 can be the shared value too.
    int shared_alpha = -1;
    bool one_alpha = true;
    for (size_t i = 0; i < facts->pixel_count; ++i) {
        const uint8_t a = pixels[i * 4 + 3];
        if (a == 255) continue;
        ++facts->translucent_count;
        if (a == 0) ++facts->clear_count;
        // Alpha above 250 is close enough to opaque to flatten invisibly.
        if (a <= 250) facts->near_opaque = 0;
        if (shared_alpha < 0)
            shared_alpha = a;
        else if (shared_alpha != a)
            one_alpha = false;
    }
    facts->single_alpha = facts->translucent_count > 0 && one_alpha;
}

void count_palette_alpha(const State& state, ImageFacts* facts) {
    const ColorMode& color = state.png_info.color;
    uint16_t not_opaque = 0;
    // The second test keeps the read inside the buffer when `palette_size` claims more entries
    // than it holds.
    for (size_t i = 0; i < color.palette_size && i * 4 + 3 < color.palette.size(); ++i) {
        const uint8_t a = color.palette[i * 4 + 3];
        if (a != 255) ++not_opaque;
    }
    facts->trns_entries = not_opaque;
}

// Does not check `near_opaque` itself: a fully clear pixel would turn solid white.
void flatten_near_opaque(uint8_t* pixels, const ImageFacts* facts) {
    for (size_t i = 0; i < facts->pixel_count; ++i) {
        uint8_t* p = pixels + i * 4;
        if (p[3] == 255) continue;
        // Whole percent of coverage, in single precision as the rest of the
        // engine's statistics.
        const long e = std::lround(static_cast<float>(p[3]) * 0.3921569f);
        for (int c = 0; c < 3; ++c) {
            // Alpha 252 gives e = 99, so a channel of 100 becomes (100 * 99 + 1 * 255) * 0.01 =
            // 101.55, rounded to 102.
            const long mixed = p[c] * e + (100 - e) * 255;
            p[c] = static_cast<uint8_t>(std::lround(static_cast<float>(mixed) * 0.01f));
        }
        p[3] = 255;
    }
}

void decide_alpha_in_stats(ImageJob* job) {
    if (job->translucent_count == 0) {
        job->alpha_in_stats = job->trns_entries != 0 && !job->options.keep_hidden_colors;
        return;
    }
    if (job->options.keep_hidden_colors) {
        job->alpha_in_stats = 0;
        return;
    }
    if (job->smooth_translucent) job->alpha_in_stats = 0;
    // Comes last so that palette transparency wins over `smooth_translucent`. When neither
    // applies, the earlier value stays.
    if (job->trns_entries != 0) job->alpha_in_stats = 1;
}

}  // namespace tolvar
