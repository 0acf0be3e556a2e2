#include "core/jpg/lossy/jpeg_pixel_stats.h"

#include <algorithm>

namespace tolvar {

namespace {

// A pixel is strongly red when red exceeds both other channels and their
// sum by at least this much: the edges where 4:2:0 chroma bleeds visibly.
constexpr int strong_red_margin = 52;
// The percentages saturate here.
constexpr uint64_t full_percent = 100;

struct Rgb {
    int r, g, b;
};

Rgb rgb_at(const uint8_t* pixel) {
    return {pixel[0], pixel[1], pixel[2]};
}

bool is_strongly_red(const Rgb& p) {
    return std::max(p.g, p.b) < p.r && p.r - p.g - p.b >= strong_red_margin;
}

bool is_green_or_blue_dominant(const Rgb& p) {
    return std::max(p.r, p.b) < p.g || std::max(p.r, p.g) < p.b;
}

// Red-edge events of one neighbour pair: one when a strongly red pixel is
// followed by a green- or blue-dominant one, one more when the follower is
// darker in sum than the red pixel's red alone.
uint64_t red_edge_events(const Rgb& current, const Rgb& next) {
    if (!is_strongly_red(current)) return 0;
    uint64_t events = is_green_or_blue_dominant(next) ? 1 : 0;
    if (next.r + next.g + next.b < current.r) ++events;
    return events;
}

uint64_t percent_of(uint64_t count, uint64_t total) {
    return std::min(full_percent, full_percent * count / total);
}

}  // namespace

void measure_jpeg_pixel_stats(const uint8_t* pixels, uint64_t pixel_count, unsigned stride,
                              ImageFacts* facts) {
    if (pixel_count == 0) return;
    uint64_t same_pairs = 0, changed_pairs = 0, red_edges = 0;
    bool gray = true;
    for (uint64_t k = 0; k < pixel_count; ++k) {
        const Rgb current = rgb_at(pixels + k * stride);
        if (current.r != current.g || current.r != current.b) gray = false;
        if (k + 1 == pixel_count) break;
        const Rgb next = rgb_at(pixels + (k + 1) * stride);
        if (current.r == next.r && current.g == next.g && current.b == next.b)
            ++same_pairs;
        else
            ++changed_pairs;
        red_edges += red_edge_events(current, next);
    }
    if (!gray) facts->is_gray = 0;
    facts->stat_red_edges += red_edges;
    facts->stat_changed = percent_of(changed_pairs, pixel_count);
    facts->stat_same = percent_of(same_pairs, pixel_count);
    facts->busy_image = facts->stat_same < facts->stat_changed ? 1 : 0;
}

}  // namespace tolvar
