// Ordering the palette that the encoder builds: the same colors in another
// order compress to a different size, so the search tries several orders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/color_mode.h"

namespace tolvar {

// How order_palette orders the entries, which arrive in order of first
// appearance in the image.
enum class PaletteMethod : uint8_t {
    first_appearance = 0,
    // Sorted by (opaque flag, Y, U, V, alpha, index); from the highest key,
    // Y, U and V sort descending.
    sorted_by_key = 1,
    chain_from_first = 2,      // nearest-color chain from the first entry
    chain_from_key = 3,        // nearest-color chain from the lowest or highest key
    alpha_chain_from_key = 4,  // the same, always with alpha-weighted distances
    translucent_first = 5,     // translucent entries first, each group in first-appearance order
    // Greedy chains scored on the colors themselves (palette_color_chain.cpp):
    red_brightness_chain = 6,      // brightness leaning to red; alpha changes weigh most
    blue_distance_chain = 7,       // distance leaning to blue and green
    green_brightness_chain = 8,    // brightness leaning to green
    red_distance_chain = 9,        // distance leaning to red
    yellow_brightness_chain = 10,  // brightness of red and green alike
    // Ordered by how often colors touch (palette_neighbour_order.cpp):
    neighbour_count = 11,        // left and upper neighbours
    vertical_neighbours = 12,    // upper neighbours only
    horizontal_neighbours = 13,  // left neighbours only
};

// The neighbour methods may change the hidden color of fully transparent
// pixels (see order_palette).
constexpr bool rewrites_transparent_pixels(PaletteMethod method) {
    return method >= PaletteMethod::neighbour_count && method <= PaletteMethod::horizontal_neighbours;
}

// PaletteOrder::direction: start from, or sort by, the lowest or the highest key.
inline constexpr unsigned lowest_key = 0;
inline constexpr unsigned highest_key = 1;
// PaletteOrder::transparency: translucent entries before opaque ones, or no grouping.
inline constexpr unsigned grouped = 0;
inline constexpr unsigned ungrouped = 2;

struct PaletteOrder {
    unsigned priority = 0;  // 0: keys from luma and chroma (the only one supported)
    unsigned direction = lowest_key;
    unsigned transparency = grouped;
    PaletteMethod order = PaletteMethod::first_appearance;
};

// The orders the search tries by name. Each sets the members of a
// PaletteOrder that it names and leaves the others.
enum class PalettePreset : uint8_t {
    translucent_first,                  // method translucent_first
    red_brightness_chain,               // method red_brightness_chain
    sorted_by_key,                      // lowest key first, translucent entries grouped
    chain_from_first,                   // method chain_from_first, highest key, translucent entries grouped
    first_appearance,                   // method first_appearance
    chain_from_highest,                 // chain_from_key from the highest key, translucent entries grouped
    chain_from_lowest_ungrouped,        // chain_from_key from the lowest key, no grouping
    chain_from_highest_ungrouped,       // chain_from_key from the highest key, no grouping
    chain_from_lowest,                  // chain_from_key from the lowest key, translucent entries grouped
    alpha_chain_from_lowest_ungrouped,  // alpha_chain_from_key from the lowest key, no grouping
};

void apply_palette_preset(PaletteOrder* order, PalettePreset preset);

// Reorders `palette` (entries in order of first appearance in `rgba`) by
// order.order. The neighbour methods may change the hidden color of fully
// transparent pixels, so they work on `rgba`, which the caller passes as its
// own copy.
void order_palette(ColorMode* palette, const PaletteOrder& order, uint8_t* rgba, unsigned width,
                   unsigned height);

}  // namespace tolvar
