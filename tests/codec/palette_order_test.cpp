// Palette orders: each must be a permutation of the palette, and the
// documented methods must give their documented orders on small palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "codec/zlib_test_compressor.h"
#include "core/codec/color_tree.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"

namespace tolvar {
namespace {

using Color = std::array<uint8_t, 4>;

// Entry i of the list becomes palette index i, and the tests compare orders on that basis. At 8
// bits a palette holds at most 256 entries.
ColorMode palette_of(const std::vector<Color>& colors) {
    ColorMode m;
    m.color_type = 3;
    m.bit_depth = 8;
    for (const Color& c : colors) m.add_palette_entry(c[0], c[1], c[2], c[3]);
    return m;
}

std::vector<Color> colors_of(const ColorMode& m) {
    std::vector<Color> colors(m.palette_size);
    for (size_t i = 0; i < m.palette_size; ++i) std::copy_n(&m.palette[4 * i], 4, colors[i].begin());
    return colors;
}

// An image that uses every palette color, in first-appearance order.
std::vector<uint8_t> image_of(const std::vector<Color>& colors, unsigned w, unsigned h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px;
    for (size_t i = 0; i < size_t{w} * h; ++i) {
        const Color& c = colors[i < colors.size() ? i : rng() % colors.size()];
        px.insert(px.end(), c.begin(), c.end());
    }
    return px;
}

TEST(PaletteOrder, EveryOrderIsAPermutation) {
    std::mt19937 rng(42);
    for (size_t n : {1u, 2u, 3u, 17u, 100u, 256u}) {
        // The set makes the n colors distinct, with alpha counted as part of the color.
        std::set<Color> unique;
        while (unique.size() < n) {
            // About a quarter of the colors get alpha 0, 100 or 200 and the rest 255, so the
            // larger palettes mix hidden, translucent and opaque entries.
            const uint8_t alpha = rng() % 4 == 0 ? uint8_t(rng() % 3 * 100) : 255;
            unique.insert({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), alpha});
        }
        std::vector<Color> colors(unique.begin(), unique.end());
        // The set hands its colors out sorted. Without the shuffle, a method that sorts could pass
        // by leaving the palette alone.
        std::shuffle(colors.begin(), colors.end(), rng);
        for (unsigned order = 0; order <= 13; ++order)
            for (unsigned direction = 0; direction <= 1; ++direction)
                for (unsigned transparency : {0u, 2u}) {
                    SCOPED_TRACE(::testing::Message() << "n " << n << " order " << order << " dir "
                                                      << direction << " transparency " << transparency);
                    ColorMode m = palette_of(colors);
                    // Built anew for each order, because some methods rewrite transparent pixels
                    // in place and would pass their changes on to the next round.
                    std::vector<uint8_t> px = image_of(colors, 32, 20, static_cast<unsigned>(n));
                    order_palette(&m, PaletteOrder{0, direction, transparency, PaletteMethod(order)},
                                  px.data(), 32, 20);
                    ASSERT_EQ(m.palette_size, n);
                    std::vector<Color> got = colors_of(m), want = colors;
                    if (rewrites_transparent_pixels(PaletteMethod(order)) && colors[0][3] == 0) {
                        // Entry 0 may take a new hidden color.
                        got.erase(
                            std::find_if(got.begin(), got.end(), [](const Color& c) { return c[3] == 0; }));
                        // Leaves the hidden entry out on both sides, so the rest of the palette
                        // must still match exactly.
                        want.erase(want.begin());
                    }
                    // Sorting both sides compares the contents without regard to order. Unlike a
                    // set, it also shows a color that was duplicated or lost.
                    std::sort(got.begin(), got.end());
                    std::sort(want.begin(), want.end());
                    EXPECT_EQ(got, want);
                }
    }
}

// Each preset sets the members it names and leaves the others: starting
// from an order whose every member differs from what any preset writes
// shows which members each one touched.
TEST(PaletteOrder, PresetsSetTheMembersTheyName) {
    using enum PaletteMethod;
    struct Case {
        PalettePreset preset;
        PaletteOrder want;
    };
    // The four chain_from_key presets cover both directions, each grouped and ungrouped, so they
    // can be told apart only by those two members.
    const Case cases[] = {
        {PalettePreset::translucent_first, {0, highest_key, ungrouped, translucent_first}},
        {PalettePreset::red_brightness_chain, {0, highest_key, ungrouped, red_brightness_chain}},
        {PalettePreset::sorted_by_key, {0, lowest_key, grouped, sorted_by_key}},
        {PalettePreset::chain_from_first, {0, highest_key, grouped, chain_from_first}},
        {PalettePreset::first_appearance, {0, highest_key, ungrouped, first_appearance}},
        {PalettePreset::chain_from_highest, {0, highest_key, grouped, chain_from_key}},
        {PalettePreset::chain_from_lowest_ungrouped, {0, lowest_key, ungrouped, chain_from_key}},
        {PalettePreset::chain_from_highest_ungrouped, {0, highest_key, ungrouped, chain_from_key}},
        {PalettePreset::chain_from_lowest, {0, lowest_key, grouped, chain_from_key}},
        {PalettePreset::alpha_chain_from_lowest_ungrouped, {0, lowest_key, ungrouped, alpha_chain_from_key}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.preset));
        // No preset selects horizontal_neighbours, so a preset that failed to write the method
        // would show up in the last check.
        PaletteOrder order{0, highest_key, ungrouped, horizontal_neighbours};
        apply_palette_preset(&order, c.preset);
        EXPECT_EQ(order.priority, c.want.priority);
        EXPECT_EQ(order.direction, c.want.direction);
        EXPECT_EQ(order.transparency, c.want.transparency);
        EXPECT_EQ(order.order, c.want.order);
    }
}

TEST(PaletteOrder, DocumentedOrders) {
    // With grays, the order by luma is the order by channel value, and the nearest color can be
    // read off the numbers: 0, 10, 250, 255.
    const Color black{0, 0, 0, 255}, white{255, 255, 255, 255}, dark{10, 10, 10, 255},
        light{250, 250, 250, 255};
    // By its channels clear is brighter than dark, so finding it ahead of black and dark in the
    // sorted case shows that grouping by alpha comes before the key.
    const Color clear{200, 0, 0, 0}, red{255, 0, 0, 255};
    struct Case {
        const char* name;
        std::vector<Color> in;
        PaletteOrder order;
        std::vector<Color> want;
    };
    // The chains step to the nearest color not yet used. From black, dark is 10 away per channel.
    // From dark, light is 240 away and white 245, so light comes next and white last. From white
    // the same rule gives light, dark, black. The translucent_first case moves clear to the front
    // and keeps white, black, dark in their old order.
    const Case cases[] = {
        {"first appearance kept",
         {white, black, dark},
         {0, lowest_key, grouped, PaletteMethod::first_appearance},
         {white, black, dark}},
        {"sorted by key: ascending luma, translucent first",
         {white, clear, black, dark},
         {0, lowest_key, grouped, PaletteMethod::sorted_by_key},
         {clear, black, dark, white}},
        {"sorted by key: descending luma",
         {dark, white, black, light},
         {0, highest_key, grouped, PaletteMethod::sorted_by_key},
         {white, light, dark, black}},
        {"nearest chain from the first",
         {black, white, light, dark},
         {0, lowest_key, grouped, PaletteMethod::chain_from_first},
         {black, dark, light, white}},
        {"chain from the highest key",
         {black, dark, white, light},
         {0, highest_key, grouped, PaletteMethod::chain_from_key},
         {white, light, dark, black}},
        {"chain from the lowest key",
         {white, dark, light, black},
         {0, lowest_key, grouped, PaletteMethod::chain_from_key},
         {black, dark, light, white}},
        {"translucent first",
         {white, black, clear, dark},
         {0, lowest_key, grouped, PaletteMethod::translucent_first},
         {clear, white, black, dark}},
        {"red-leaning brightness chain",
         {white, red, black, dark},
         {0, lowest_key, grouped, PaletteMethod::red_brightness_chain},
         {black, dark, red, white}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorMode m = palette_of(c.in);
        // Sixteen pixels are enough for each listed color to appear, as no case has more than
        // four.
        std::vector<uint8_t> px = image_of(c.in, 4, 4, 1);
        order_palette(&m, c.order, px.data(), 4, 4);
        EXPECT_EQ(colors_of(m), c.want);
    }
}

TEST(PaletteOrder, NeighbourCountPutsTheStrongestPairTogether) {
    // One row A B A B A B C C: A-B touch five times, B-C once. B has the
    // largest row sum, A is its partner, and C (drawn to B at the front)
    // goes in front: C, B, A.
    const Color a{10, 0, 0, 255}, b{20, 0, 0, 255}, c{30, 0, 0, 255};
    // Leaving the C-C pair aside, the row sums are 5 + 1 = 6 for B, 5 for A and 1 for C.
    const std::vector<Color> row = {a, b, a, b, a, b, c, c};
    std::vector<uint8_t> px;
    for (const Color& k : row) px.insert(px.end(), k.begin(), k.end());
    ColorMode m = palette_of({a, b, c});
    order_palette(&m, PaletteOrder{0, lowest_key, grouped, PaletteMethod::horizontal_neighbours}, px.data(),
                  8, 1);
    EXPECT_EQ(colors_of(m), (std::vector<Color>{c, b, a}));
    // Vertical neighbours only: a one-row image has none, the order stays.
    m = palette_of({a, b, c});
    // The palette is built again first because the call above reordered it in place. The pixels
    // can be shared, since all of them are opaque.
    order_palette(&m, PaletteOrder{0, lowest_key, grouped, PaletteMethod::vertical_neighbours}, px.data(), 8,
                  1);
    EXPECT_EQ(colors_of(m), (std::vector<Color>{a, b, c}));
}

TEST(PaletteOrder, NeighbourCountRecolorsHiddenPixels) {
    const Color hidden{200, 100, 50, 0}, other_hidden{1, 2, 3, 0}, first{40, 0, 9, 255};
    std::vector<uint8_t> px;
    // As a 2 by 2 image, each row is one hidden pixel followed by the visible color, so both
    // hidden pixels have first as their neighbour.
    for (const Color& k : {hidden, first, other_hidden, first}) px.insert(px.end(), k.begin(), k.end());
    ColorMode m = palette_of({hidden, first, other_hidden});
    order_palette(&m, PaletteOrder{0, lowest_key, grouped, PaletteMethod::neighbour_count}, px.data(), 2, 2);
    // The expected channels are those of first, each one lower, with 0 staying 0 instead of
    // wrapping to 255: 40 gives 39, 0 gives 0 and 9 gives 8. Alpha stays 0.
    const Color recolored{39, 0, 8, 0};
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4),
              std::vector<uint8_t>(recolored.begin(), recolored.end()));
    // The second hidden pixel started from a different color and must end up with the same one.
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 8, px.begin() + 12),
              std::vector<uint8_t>(recolored.begin(), recolored.end()));
    const auto got = colors_of(m);
    // The palette has to follow the pixels, or the rewritten ones would have no entry to index.
    // The position of the entry is not checked.
    EXPECT_NE(std::find(got.begin(), got.end(), recolored), got.end());
}

TEST(PaletteOrder, EncodedWithEveryOrder) {
    std::mt19937 rng(8);
    // Every seventh color has alpha i * 3, which gives 0, 21, 42, 63, 84 and 105. Only color 0 is
    // fully transparent.
    std::vector<Color> colors;
    for (int i = 0; i < 40; ++i)
        colors.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(i % 7 == 0 ? i * 3 : 255)});
    const std::vector<uint8_t> px = image_of(colors, 30, 20, 3);
    for (unsigned order = 0; order <= 13; ++order) {
        SCOPED_TRACE(order);
        State state;
        state.settings.deflate_callback = test::zlib_test_deflate;
        std::vector<uint8_t> png;
        ASSERT_EQ(encode_png_bytes(png, px, 30, 20, state,
                                   PaletteOrder{0, highest_key, grouped, PaletteMethod(order)}),
                  0u);
        // The order shows in the file only if the encoder really wrote a palette image.
        ASSERT_EQ(state.png_info.encoded_color_type, 3u);
        // Decoding with libpng means that a mistake shared by this encoder and its own decoder
        // cannot cancel out.
        const test::ReferenceImage ref = test::libpng_decode_rgba(png);
        ASSERT_TRUE(ref.ok);
        ASSERT_EQ(ref.rgba.size(), px.size());
        // The neighbour methods may give fully transparent pixels another hidden color.
        for (size_t i = 0; i < px.size(); ++i)
            if (!rewrites_transparent_pixels(PaletteMethod(order)) || px[i | 3] != 0 || (i & 3) == 3) {
                // i | 3 is the alpha byte of the pixel that holds byte i, so byte 5 looks at byte
                // 7. Alpha bytes are compared under all orders, and color bytes are skipped only
                // where a hidden pixel may have been rewritten.
                ASSERT_EQ(ref.rgba[i], px[i]) << "byte " << i;
            }
    }
}

TEST(ColorTree, FindsExactColorsOnly) {
    ColorTree tree;
    std::mt19937 rng(1);
    std::vector<Color> colors;
    for (int i = 0; i < 256; ++i)
        colors.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    for (int i = 0; i < 256; ++i) tree.add(colors[i].data(), i);
    for (int i = 0; i < 256; ++i) {
        const int found = tree.find(colors[i].data());
        ASSERT_GE(found, 0);
        // Compares the color found and not its index, because random colors may repeat and either
        // index would then be right. The check above keeps -1 from being used as an index.
        EXPECT_EQ(colors[found], colors[i]);
    }
    Color missing = colors[0];
    // Flipping the lowest alpha bit gives a color that differs from a stored one in a single byte,
    // so a match on red, green and blue alone must not count. The result could itself be among the
    // stored colors, hence the search before the check.
    missing[3] ^= 1;
    if (std::find(colors.begin(), colors.end(), missing) == colors.end()) {
        EXPECT_EQ(tree.find(missing.data()), -1);
    }
}

}  // namespace
}  // namespace tolvar
