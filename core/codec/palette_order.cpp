/*
 * Reorders a palette in place. `order_palette` passes the color chains and the neighbour methods
 * on to their own functions; for the other reordering methods it copies the colors into entries
 * with a 64-bit sort key. A method then either adjusts the keys or lets `build_chain` write each
 * entry's chain position into them. `write_back` sorts by key and copies the colors back, so
 * grouping by opacity and chain order both come out of a single sort.
 */
#include "core/codec/palette_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "core/codec/palette_order_steps.h"

namespace tolvar {

namespace {

// Bit positions of the sort key, most significant first.
constexpr int opaque_shift = 63;
// Above the color fields, so that once a chain is built its position outranks Y, U, V and alpha,
// and below the opaque flag, so that grouping outranks the chain.
constexpr int chain_shift = 40;
constexpr int luma_shift = 32;
constexpr int u_shift = 24;
constexpr int v_shift = 16;
constexpr int alpha_shift = 8;
// Chain distances switch to a luma-weighted form above this many pixels:
// larger images are mostly photographs, where distances weighted like the
// eye's sensitivity group the colors better; small images (icons, drawings)
// do better with plain distances.
constexpr uint64_t small_image_pixels = 70000;

// The range check comes before the cast because converting a negative double to an unsigned type
// is undefined.
uint64_t clamp_byte(double v) {
    return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint64_t>(v));
}

// Key without the opaque flag and chain position.
uint64_t color_key(const uint8_t* e, size_t index) {
    // The offsets 111.18 and 156.825 lift the signed U and V to zero or above, and the factors
    // stretch them to 0..255. Black gives Y 0, U 127, V 127. The index fills the low byte, so keys
    // are distinct for up to 256 entries, even when colors repeat.
    const double r = e[0], g = e[1], b = e[2];
    const uint64_t y = clamp_byte(std::trunc(0.299 * r + 0.587 * g + 0.114 * b));
    const uint64_t u =
        clamp_byte(std::trunc((-0.14713 * r - 0.28886 * g + 0.436 * b + 111.18) * 1.146788990825688));
    const uint64_t v =
        clamp_byte(std::trunc((0.615 * r - 0.51499 * g - 0.10001 * b + 156.825) * 0.8130081300813008));
    return (y << luma_shift) | (u << u_shift) | (v << v_shift) | (uint64_t{e[3]} << alpha_shift) | index;
}

// The flag is the top bit, so opaque entries sort behind all translucent ones.
uint64_t opaque_flag(const uint8_t* e, bool grouping) {
    return (grouping && e[3] == 255) ? (uint64_t{1} << opaque_shift) : 0;
}

int64_t sq(int d) {
    return int64_t{d} * d;
}

int64_t plain_distance(const uint8_t* a, const uint8_t* b) {
    return sq(a[0] - b[0]) + sq(a[1] - b[1]) + sq(a[2] - b[2]) + sq(a[3] - b[3]);
}

int64_t alpha_weighted_distance(const uint8_t* a, const uint8_t* b) {
    return sq(a[0] - b[0]) + sq(a[1] - b[1]) + sq(a[2] - b[2]) + 2 * sq(a[3] - b[3]);
}

int64_t luma_weighted_distance(const uint8_t* a, const uint8_t* b) {
    // The color part loses its fraction before alpha is added: a difference of 10 counts 58 in
    // green, 29 in red and 11 in blue, but 200 in alpha.
    const double d = 0.587 * static_cast<double>(sq(a[1] - b[1])) +
                     0.299 * static_cast<double>(sq(a[0] - b[0])) +
                     0.114 * static_cast<double>(sq(a[2] - b[2]));
    return static_cast<int64_t>(d) + 2 * sq(a[3] - b[3]);
}

// Holds its own copy of the color, so `write_back` can overwrite the palette while reading from
// the entries.
struct Entry {
    uint8_t rgba[4];
    uint64_t key;
};

// Builds the chain from entries[0]: each next position takes the remaining
// entry nearest to the one placed last (ties: first in array order), and
// records its chain position in the key.
template <typename Distance>
void build_chain(std::vector<Entry>& entries, Distance distance) {
    const size_t n = entries.size();
    for (size_t pos = 0; pos < n; ++pos) {
        if (pos > 0) {
            size_t best = pos;
            int64_t best_d = distance(entries[pos - 1].rgba, entries[pos].rgba);
            for (size_t j = pos + 1; j < n; ++j) {
                const int64_t d = distance(entries[pos - 1].rgba, entries[j].rgba);
                if (d < best_d) best_d = d, best = j;
            }
            // Swapping changes the array order of the entries still waiting, and with it which of
            // them wins a later tie.
            std::swap(entries[pos], entries[best]);
        }
        // OR works as assignment here because `color_key` leaves the chain bits zero.
        entries[pos].key |= uint64_t{pos} << chain_shift;
    }
}

void write_back(ColorMode* palette, std::vector<Entry>& entries) {
    // With grouping, a chain of opaque A, translucent B, opaque C ends up as B, A, C: each group
    // keeps its chain order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(&palette->palette[4 * i], entries[i].rgba, 4);
}

}  // namespace

void apply_palette_preset(PaletteOrder* order, PalettePreset preset) {
    using enum PaletteMethod;
    switch (preset) {
        case PalettePreset::red_brightness_chain:
            order->order = red_brightness_chain;
            break;
        case PalettePreset::sorted_by_key:
            *order = {0, lowest_key, grouped, sorted_by_key};
            break;
        case PalettePreset::chain_from_first:
            order->order = chain_from_first;
            order->direction = highest_key;
            order->transparency = grouped;
            break;
        case PalettePreset::first_appearance:
            order->order = first_appearance;
            break;
        case PalettePreset::chain_from_highest:
            *order = {0, highest_key, grouped, chain_from_key};
            break;
        case PalettePreset::chain_from_lowest_ungrouped:
            *order = {0, lowest_key, ungrouped, chain_from_key};
            break;
        case PalettePreset::chain_from_highest_ungrouped:
            *order = {0, highest_key, ungrouped, chain_from_key};
            break;
        case PalettePreset::chain_from_lowest:
            *order = {0, lowest_key, grouped, chain_from_key};
            break;
        case PalettePreset::alpha_chain_from_lowest_ungrouped:
            *order = {0, lowest_key, ungrouped, alpha_chain_from_key};
            break;
        case PalettePreset::translucent_first:
            order->order = translucent_first;
            break;
    }
}

void order_palette(ColorMode* palette, const PaletteOrder& order, uint8_t* rgba, unsigned width,
                   unsigned height) {
    const size_t n = palette->palette_size;
    if (n < 2) return;
    const uint64_t pixels = uint64_t{width} * height;
    // The range test relies on the color chains having consecutive enum values.
    if (order.order >= PaletteMethod::red_brightness_chain &&
        order.order <= PaletteMethod::yellow_brightness_chain) {
        order_by_color_chain(palette, order.order, pixels);
        return;
    }
    if (rewrites_transparent_pixels(order.order)) {
        order_by_neighbour_count(palette, order.order, rgba, width, height);
        return;
    }

    std::vector<Entry> entries(n);
    const bool grouping = order.transparency == grouped;
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(entries[i].rgba, &palette->palette[4 * i], 4);
        entries[i].key = color_key(entries[i].rgba, i);
    }
    switch (order.order) {
        case PaletteMethod::sorted_by_key: {
            // Covers bits 8 to 62, leaving out the opaque flag and the index. For the highest key
            // first, Y 76 becomes 179, so brighter colors sort earlier while translucent entries
            // still lead. Alpha is then set to 255 everywhere, so colors differing only in alpha
            // within a group stay in index order.
            constexpr uint64_t invert_mask = ((uint64_t{1} << 63) - 1) & ~uint64_t{0xFF};
            for (Entry& e : entries) {
                e.key |= opaque_flag(e.rgba, grouping);
                if (order.direction == highest_key)
                    e.key = (e.key ^ invert_mask) | (uint64_t{0xFF} << alpha_shift);
            }
            break;
        }
        case PaletteMethod::chain_from_first:
            // Groups by opacity whatever `order.transparency` says; `order.direction` is not read
            // either.
            for (Entry& e : entries) e.key |= opaque_flag(e.rgba, true);
            build_chain(entries, plain_distance);
            break;
        case PaletteMethod::chain_from_key:
        case PaletteMethod::alpha_chain_from_key: {
            // Start at the lowest (or highest) key; the opaque flag is not
            // part of that choice.
            size_t start = 0;
            for (size_t i = 1; i < n; ++i) {
                const bool better = order.direction == highest_key ? entries[i].key > entries[start].key
                                                                   : entries[i].key < entries[start].key;
                if (better) start = i;
            }
            for (Entry& e : entries) e.key |= opaque_flag(e.rgba, grouping);
            // `build_chain` starts from `entries[0]`.
            std::swap(entries[0], entries[start]);
            if (order.order == PaletteMethod::alpha_chain_from_key || pixels <= small_image_pixels)
                build_chain(entries, alpha_weighted_distance);
            else
                build_chain(entries, luma_weighted_distance);
            break;
        }
        case PaletteMethod::translucent_first:
            // Replaces the whole key, so color plays no part and the index alone orders each
            // group.
            for (size_t i = 0; i < n; ++i)
                entries[i].key = (entries[i].rgba[3] == 255 ? uint64_t{1} << 63 : 0) | i;
            break;
        default:  // first appearance: the order the entries came in
            return;
    }
    write_back(palette, entries);
}

}  // namespace tolvar
