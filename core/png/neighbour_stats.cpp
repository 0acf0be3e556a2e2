// Statistics over neighbouring pixels: how smooth, busy, saturated and
// black-and-white an image is, and a thumbnail test for smooth photographs.
#include "core/png/neighbour_stats.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/image/resize.h"
#include "core/png/color_stages.h"

namespace tolvar {

namespace {

int sum_of(const uint8_t* p) {
    return p[0] + p[1] + p[2];
}
bool same_color(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}
bool pairwise_different(const uint8_t* p) {
    return p[0] != p[1] && p[1] != p[2] && p[0] != p[2];
}
bool has_full_channel(const uint8_t* p) {
    return p[0] == 255 || p[1] == 255 || p[2] == 255;
}

uint64_t clamp_percent(int64_t v) {
    return static_cast<uint64_t>(std::clamp<int64_t>(v, 0, 100));
}

struct Counters {
    int64_t smooth = 0, changed = 0, same = 0, extreme = 0, black_white = 0, hue_a = 0, hue_b = 0;
};

// Saturated colours: smooth gradients along a full channel, and the hue
// leanings that steer the quantizer's channel weights.
void count_saturated(const uint8_t* a, bool differ, Counters& n) {
    const int ra = a[0], ga = a[1], ba = a[2];
    if (ra == 255 || ga == 255) {
        if (differ && pairwise_different(a) && a[3] == 255) ++n.smooth;
        if (ra < ba && ba < ga) ++n.hue_a;
    } else if (ba == 255) {
        if (differ && ga != ra && a[3] == 255) ++n.smooth;
    } else {
        return;
    }
    if (ga < std::min(ra, ba)) ++n.hue_a;
    if (ra < ga && ga < ba) ++n.hue_b;
    if (ra > std::max(ga, ba) && ba < ga) ++n.hue_b;
}

// Similar neighbours, opaque pixels near black or white, and changed or
// repeated pairs, for a first pixel that is not clear. `p` is the pair's
// sum difference (0 for equal colours); the automatic mode counts pairs
// whose sums agree in thirds as repeats.
void count_visible_pair(const uint8_t* a, const uint8_t* b, int sa, int sb, bool differ, bool automatic,
                        Counters& n) {
    int p = differ ? std::max(std::abs(sa - sb), 1) : 0;
    if (differ && a[3] == b[3]) {
        if (std::abs(a[0] - b[0]) < 9 && std::abs(a[1] - b[1]) < 9 && std::abs(a[2] - b[2]) <= 8 && p < 8)
            ++n.smooth;
        if (automatic && b[3] != 0 && sa / 3 == sb / 3) p = 0;
    }
    if (!(a[3] == 255 && sa >= 31 && sa <= 734)) {
        if (a[3] == 255) ++n.extreme;
        if ((sa >= 751 && sa <= 764) || (sa >= 1 && sa <= 14)) ++n.black_white;
    }
    if (b[3] != 0) {
        if (p != 0)
            ++n.changed;
        else
            ++n.same;
    }
}

// Rows whose pixels stay near the running row average count as smooth
// as a whole. The average stays in the total the next row adds to.
struct RowAverage {
    int64_t total = 0;
    uint64_t counter = 0;
    void add(int sa, uint64_t width, Counters& n) {
        total += sa;
        if (++counter != width) return;
        total /= static_cast<int64_t>(width);
        counter = 0;
        if (std::abs(total - sa) < 10) n.smooth += static_cast<int64_t>(width);
    }
};

// The pixel below: similar colours, and saturated gradients.
void count_vertical_pair(const uint8_t* a, const uint8_t* c, int sa, Counters& n) {
    const bool differ_below = !same_color(a, c);
    if (differ_below && a[3] != 0 && a[3] == c[3] && std::abs(c[2] - a[2]) <= 8 &&
        std::abs(c[1] - a[1]) < 9 && std::abs(c[0] - a[0]) < 9 && std::abs(sa - sum_of(c)) < 8)
        ++n.smooth;
    if (differ_below && has_full_channel(c) && c[3] == 255 && pairwise_different(c)) ++n.smooth;
}

Counters count_neighbour_pairs(const uint8_t* pixels, bool automatic, const ImageJob& job) {
    const uint64_t count = job.pixel_count;
    const uint64_t width = job.width;
    Counters n;
    RowAverage row;
    for (uint64_t i = 0; i + 1 < count; ++i) {
        const uint8_t* a = pixels + i * 4;
        const uint8_t* b = a + 4;
        const int sa = sum_of(a), sb = sum_of(b);
        const bool differ = !same_color(a, b);
        count_saturated(a, differ, n);
        if (a[3] != 0) count_visible_pair(a, b, sa, sb, differ, automatic, n);
        if (job.clear_count == 0) row.add(sa, width, n);
        if (i > width && i + width < count) count_vertical_pair(a, a + width * 4, sa, n);
    }
    return n;
}

// The counters as percentages of the pixels that count: clear pixels are
// left out when alpha weighs in the statistics and hidden colours go.
void record_percentages(const Counters& n, ImageJob* job) {
    const uint64_t count = job->pixel_count;
    int64_t divisor = static_cast<int64_t>(count);
    if (!job->options.keep_hidden_colors && job->alpha_in_stats) {
        divisor = static_cast<int64_t>(count - job->clear_count);
        if (divisor == 0) divisor = 1;
    }
    auto percent = [divisor](int64_t v) { return v * 100 / divisor; };
    job->stat_changed = clamp_percent(percent(n.changed));
    job->stat_same = clamp_percent(percent(n.same));
    job->stat_extreme = clamp_percent(percent(n.extreme));
    job->stat_black_white = clamp_percent(percent(n.black_white));
    const int64_t flat =
        static_cast<int64_t>(clamp_percent(percent(n.smooth) - percent(n.black_white) - percent(n.extreme))) -
        static_cast<int64_t>(job->stat_changed);
    job->stat_flat = static_cast<uint64_t>(std::max<int64_t>(0, flat));
    uint64_t translucent =
        count ? clamp_percent(static_cast<int64_t>(job->translucent_count * 100 / count)) : 0;
    if (translucent == 0 && job->translucent_count != 0) translucent = 1;
    job->translucent_percent = static_cast<uint8_t>(translucent);

    // Hue balance: a strong lean to one side of the hue circle on a flat
    // image changes how the quantizer weighs green and blue.
    uint64_t flat_threshold = 40, lean_threshold = 60;
    if (!job->options.keep_hidden_colors && job->alpha_in_stats) {
        flat_threshold = 60;
        lean_threshold = 80;
    }
    if (job->stat_flat > flat_threshold) {
        const uint64_t ha = clamp_percent(percent(n.hue_a)), hb = clamp_percent(percent(n.hue_b));
        if (hb < ha && ha - hb > lean_threshold) job->hue_mode = 2;
        if (hb >= ha && hb - ha > lean_threshold) job->hue_mode = 1;
    }
}

// What the percentages say about the image: few colours, busy, smooth and
// translucent.
void record_image_character(ImageJob* job) {
    if (job->color_count < 17) {
        job->few_colors = job->stat_flat < 98;
        job->busy_image = 0;
    }
    uint32_t bound = 256;
    if (job->is_gray) {
        job->gray_threshold = 59;
        bound = 96;
    }
    if (job->color_count > bound && job->stat_same < job->stat_changed &&
        job->gray_threshold < job->stat_changed) {
        job->few_colors = 0;
        if (job->translucent_percent < 5) {
            job->busy_image = job->color_count >= job->color_limit;
            return;
        }
        job->busy_image = job->near_opaque;
    }
    job->smooth_translucent =
        job->stat_flat > std::max(job->stat_changed, job->stat_same) && job->translucent_percent > 90;
}

}  // namespace

void measure_neighbours(const uint8_t* pixels, bool automatic, ImageJob* job) {
    record_percentages(count_neighbour_pairs(pixels, automatic, *job), job);
    record_image_character(job);
}

void probe_smoothness(const uint8_t* pixels, ImageFacts* facts) {
    // A fixed sample of 768 x 768 pixels' worth, taken in raster order and
    // shrunk to 64 x 64: smooth photographs keep nearly equal neighbours.
    constexpr uint32_t sample_side = 768, thumb_side = 64;
    constexpr uint32_t sample_pixels = sample_side * sample_side;
    constexpr int near_sum = 3;
    constexpr int smooth_pairs = 3199;
    constexpr uint32_t photo_color_limit = 150000;
    if (facts->pixel_count < sample_pixels) return;
    std::vector<uint8_t> scratch(pixels, pixels + size_t{sample_pixels} * 4);
    for (size_t i = 0; i < sample_pixels; ++i) scratch[i * 4 + 3] = 255;
    if (!resample(scratch.data(), sample_side, sample_side, scratch.data(), thumb_side, thumb_side, 4))
        return;
    int pairs = 0;
    for (uint32_t i = 0; i + 1 < thumb_side * thumb_side; ++i)
        if (std::abs(sum_of(&scratch[i * 4]) - sum_of(&scratch[(i + 1) * 4])) <= near_sum) ++pairs;
    facts->color_limit = photo_color_limit;
    count_colors(pixels, facts);
    facts->smooth_photo = facts->color_count <= photo_color_limit - 2 && pairs > smooth_pairs;
}

}  // namespace tolvar
