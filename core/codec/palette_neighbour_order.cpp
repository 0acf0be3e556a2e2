// The neighbour methods: colors that often stand next to each other get nearby
// palette indices, which makes the filtered index rows smoother.
#include <cstring>
#include <deque>
#include <vector>

#include "core/codec/color_tree.h"
#include "core/codec/palette_order_steps.h"

namespace tolvar {

namespace {

// Palette index of every pixel (the palette holds every pixel color).
std::vector<uint8_t> index_pixels(const ColorMode& palette, const uint8_t* rgba, size_t pixels) {
    ColorTree tree;
    for (size_t i = 0; i < palette.palette_size; ++i) tree.add(&palette.palette[4 * i], static_cast<int>(i));
    std::vector<uint8_t> indices(pixels);
    uint32_t last_color = 0;
    int last_index = -1;
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t color;
        std::memcpy(&color, rgba + 4 * i, 4);
        if (last_index < 0 || color != last_color) {
            last_index = tree.find(rgba + 4 * i);
            if (last_index < 0) last_index = 0;
            last_color = color;
        }
        indices[i] = static_cast<uint8_t>(last_index);
    }
    return indices;
}

}  // namespace

void order_by_neighbour_count(ColorMode* palette, PaletteMethod order, uint8_t* rgba, unsigned width,
                              unsigned height) {
    const size_t n = palette->palette_size;
    if (n < 2) return;
    uint8_t* pal = palette->palette.data();
    const size_t pixels = size_t{width} * height;

    // A transparent first entry takes the color just below entry 1's, and so
    // do all fully transparent pixels: their color is invisible, and this one
    // sits close to its neighbours in the palette.
    if (pal[3] == 0) {
        for (int c = 0; c < 3; ++c) pal[c] = pal[4 + c] ? static_cast<uint8_t>(pal[4 + c] - 1) : 0;
        for (size_t i = 0; i < pixels; ++i)
            if (rgba[4 * i + 3] == 0) std::memcpy(rgba + 4 * i, pal, 4);
    }

    const std::vector<uint8_t> idx = index_pixels(*palette, rgba, pixels);
    std::vector<uint32_t> m(n * n, 0);
    auto at = [&](size_t a, size_t b) -> uint32_t& { return m[a * n + b]; };
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const size_t i = size_t{y} * width + x;
            const unsigned f = idx[i];
            const bool left = x > 0 && idx[i - 1] != f;
            const bool up = y > 0 && idx[i - width] != f;
            if (order == PaletteMethod::horizontal_neighbours) {
                if (left) ++at(f, idx[i - 1]), ++at(idx[i - 1], f);
            } else if (order == PaletteMethod::vertical_neighbours) {
                if (up) ++at(f, idx[i - width]), ++at(idx[i - width], f);
            } else {
                const uint32_t back = (left && up) ? 3 : 2;
                if (left) at(f, idx[i - 1]) += 1, at(idx[i - 1], f) += back;
                if (up) at(f, idx[i - width]) += 1, at(idx[i - width], f) += back;
            }
        }
    }

    // Start color: the largest row sum; partner: its strongest neighbour.
    size_t start = 0;
    uint64_t best_sum = 0;
    for (size_t a = 0; a < n; ++a) {
        uint64_t sum = 0;
        for (size_t b = 0; b < n; ++b) sum += at(a, b);
        if (sum > best_sum) best_sum = sum, start = a;
    }
    // With no counted neighbour at all the first-appearance order stays.
    if (best_sum == 0) return;
    size_t partner = start == 0 ? 1 : 0;
    for (size_t b = 0; b < n; ++b)
        if (b != start && at(start, b) > at(start, partner)) partner = b;

    std::deque<size_t> sequence{start, partner};
    std::vector<size_t> candidates;
    std::vector<uint64_t> affinity(n, 0);
    for (size_t x = 0; x < n; ++x) {
        if (x == start || x == partner) continue;
        candidates.push_back(x);
        affinity[x] = uint64_t{at(x, start)} + at(x, partner);
    }
    while (!candidates.empty()) {
        size_t slot = 0;
        for (size_t k = 1; k < candidates.size(); ++k)
            if (affinity[candidates[k]] > affinity[candidates[slot]]) slot = k;
        const size_t x = candidates[slot];
        candidates[slot] = candidates.back();
        candidates.pop_back();
        const int64_t length = static_cast<int64_t>(sequence.size());
        int64_t pull = 0;
        for (int64_t k = 1; k <= length; ++k)
            pull += (length + 1 - 2 * k) * static_cast<int64_t>(at(x, sequence[static_cast<size_t>(k - 1)]));
        if (pull <= 0)
            sequence.push_back(x);
        else
            sequence.push_front(x);
        for (size_t y : candidates) affinity[y] += at(x, y);
    }

    std::vector<uint8_t> reordered(4 * n);
    for (size_t i = 0; i < n; ++i) std::memcpy(&reordered[4 * i], pal + 4 * sequence[i], 4);
    std::memcpy(pal, reordered.data(), 4 * n);
}

}  // namespace tolvar
