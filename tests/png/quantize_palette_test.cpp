/*
 * Runs the palette quantizer on small synthetic RGBA images and checks the palette and indices it
 * returns. Most tests build pixels, pass them through quantize(), which supplies the output
 * buffers, and then look each pixel's colour up through its index. They cover exact results at
 * high quality, the colour limit, transparent pixels, merging of near colours and very small
 * sizes. The random images use fixed seeds, so a failure repeats with the same pixels. The last
 * test checks the choice of the colour limit alone, without quantizing.
 */
#include "core/png/quantize_palette.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace tolvar {
namespace {

using Pixels = std::vector<uint8_t>;

// indices holds one entry per pixel. palette has room for 256 entries of four bytes, but only the
// first `colors` of them belong to the result.
struct Quantized {
    uint32_t colors = 0;
    std::vector<uint8_t> indices, palette;
};

Quantized quantize(const Pixels& px, uint32_t w, uint32_t h, uint32_t max_colors, unsigned quality,
                   unsigned hue = 0, bool low = false) {
    Quantized q;
    q.indices.assign(static_cast<size_t>(w) * h, 0);
    q.palette.assign(1024, 0);
    // The quantizer returns the palette's size in bytes, hence the division: 1024 bytes are 256
    // colours.
    q.colors = quantize_palette(px.data(), q.indices.data(), q.palette.data(), w, h, max_colors, quality, hue,
                                low, false) /
               4;
    return q;
}

// Distinct colours of a random image, each used by a run of pixels.
Pixels image_with_colors(uint32_t w, uint32_t h, uint32_t colors, unsigned seed, bool translucent = false) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> table(colors);
    std::set<uint32_t> used;
    // Draws again on a duplicate or on alpha 0, so the table holds exactly `colors` distinct,
    // visible colours. Fully clear ones would share a single palette entry and upset the expected
    // counts. Without translucent, the low byte is forced to 255.
    for (auto& c : table) {
        do c = rng() | (translucent ? 0 : 0xFF);
        while ((c & 0xFF) == 0 || !used.insert(c).second);
    }
    Pixels px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        // The first pixels walk through the table in order, so every colour occurs at least once
        // as long as the image has that many pixels. The rest are picked at random.
        const uint32_t c = table[i < colors ? i : rng() % colors];
        px[i * 4] = c >> 24;
        px[i * 4 + 1] = c >> 16;
        px[i * 4 + 2] = c >> 8;
        px[i * 4 + 3] = c;
    }
    return px;
}

void expect_exact(const Pixels& px, const Quantized& q) {
    for (size_t i = 0; i < q.indices.size(); ++i) {
        // Checked before the lookup below, so a bad index is reported instead of being used to
        // read the palette.
        ASSERT_LT(q.indices[i], q.colors);
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(q.palette[q.indices[i] * 4 + c], px[i * 4 + c]) << "pixel " << i;
    }
}

TEST(QuantizePalette, AtQuality95AnImageOfAtMost256ColoursIsKeptExactly) {
    for (uint32_t colors : {1u, 2u, 17u, 255u, 256u}) {
        for (bool translucent : {false, true}) {
            SCOPED_TRACE(std::to_string(colors) + (translucent ? " translucent" : ""));
            // The colour count doubles as the seed. 64 x 48 gives 3072 pixels, enough for all 256
            // colours to appear.
            const Pixels px = image_with_colors(64, 48, colors, colors, translucent);
            for (unsigned quality : {95u, 100u}) {
                const Quantized q = quantize(px, 64, 48, 256, quality);
                EXPECT_EQ(q.colors, colors);
                expect_exact(px, q);
            }
        }
    }
}

TEST(QuantizePalette, NeverMoreColoursThanTheLimit) {
    // One colour more than a palette can hold, the smallest excess that forces a loss even at
    // quality 100.
    const Pixels px = image_with_colors(100, 100, 257, 9);
    EXPECT_EQ(quantize(px, 100, 100, 256, 100).colors, 256u);
    for (uint32_t limit : {1u, 48u, 128u}) {
        const Quantized q = quantize(px, 100, 100, limit, 100);
        EXPECT_EQ(q.colors, limit);
        for (uint8_t i : q.indices) ASSERT_LT(i, limit);
    }
    // Few colours with heavy counts would all be preselected: still capped.
    const Pixels heavy = image_with_colors(200, 200, 100, 3);
    // 40000 pixels over 100 colours give each about 400 uses, and the limit of 48 must still hold.
    EXPECT_EQ(quantize(heavy, 200, 200, 48, 80).colors, 48u);
}

TEST(QuantizePalette, AllClearPixelsShareOneEntry) {
    Pixels px = image_with_colors(32, 32, 40, 4);
    for (size_t i = 0; i < 32 * 32; i += 3) {
        // Gives the cleared pixels differing red values, so they can share an entry only if colour
        // under alpha 0 is ignored.
        px[i * 4] = static_cast<uint8_t>(i);
        px[i * 4 + 3] = 0;
    }
    const Quantized q = quantize(px, 32, 32, 256, 100);
    int clear_entries = 0;
    // Stops at q.colors because the buffer was filled with zeros: unused entries would also count
    // as clear.
    for (uint32_t i = 0; i < q.colors; ++i) clear_entries += q.palette[i * 4 + 3] == 0;
    EXPECT_EQ(clear_entries, 1);
    for (size_t i = 0; i < 32 * 32; i += 3) EXPECT_EQ(q.palette[q.indices[i] * 4 + 3], 0);
}

TEST(QuantizePalette, PicksOnlyColoursOfTheImageAndMapsToTheNearest) {
    // Twelve clusters of near colours: the palette holds image colours only,
    // and every pixel lands in its own cluster.
    const uint32_t w = 120, h = 100;
    std::mt19937 rng(5);
    Pixels px(w * h * 4);
    std::vector<int> cluster(w * h);
    for (uint32_t i = 0; i < w * h; ++i) {
        // 12000 pixels make clusters 0 to 11 of 1000 pixels each. Red and blue each vary by up to
        // 2, giving at most 9 colours per cluster, while green is constant within a cluster and 20
        // apart between neighbours.
        cluster[i] = static_cast<int>(i / 1000);
        px[i * 4] = static_cast<uint8_t>(cluster[i] * 20 + rng() % 3);
        px[i * 4 + 1] = static_cast<uint8_t>(250 - cluster[i] * 20);
        px[i * 4 + 2] = static_cast<uint8_t>(100 + rng() % 3);
        px[i * 4 + 3] = 255;
    }
    std::set<uint32_t> image_colors;
    for (uint32_t i = 0; i < w * h; ++i)
        image_colors.insert(px[i * 4] << 24 | px[i * 4 + 1] << 16 | px[i * 4 + 2] << 8 | px[i * 4 + 3]);
    const Quantized q = quantize(px, w, h, 256, 60);
    EXPECT_LT(q.colors, image_colors.size()) << "quality 60 lets near colours merge";
    EXPECT_GE(q.colors, 12u);
    for (uint32_t i = 0; i < q.colors; ++i) {
        const uint8_t* c = &q.palette[i * 4];
        EXPECT_TRUE(image_colors.count(c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]));
    }
    for (uint32_t i = 0; i < w * h; ++i) {
        const uint8_t* c = &q.palette[q.indices[i] * 4];
        // Two is the full spread of red and blue inside a cluster. The exact match on green below
        // is what proves that the pixel stayed in its own cluster.
        ASSERT_LE(std::abs(c[0] - px[i * 4]), 2) << i;
        ASSERT_LE(std::abs(c[2] - px[i * 4 + 2]), 2) << i;
        ASSERT_EQ(c[1], px[i * 4 + 1]) << i;
    }
}

TEST(QuantizePalette, Quality90And94ShareTheirBudgetAndCountingAgrees) {
    const Pixels px = image_with_colors(80, 80, 3000, 6);
    const Quantized q90 = quantize(px, 80, 80, 256, 90), q94 = quantize(px, 80, 80, 256, 94);
    EXPECT_EQ(q90.indices, q94.indices);
    EXPECT_EQ(q90.palette, q94.palette);
    // Only the size is filled in. The count must agree with the quality 90 result although no
    // quality is passed here.
    ImageJob job;
    job.width = 80;
    job.height = 80;
    EXPECT_EQ(trial_palette_count(px.data(), &job), q90.colors);
}

TEST(QuantizePalette, DegenerateSizes) {
    const Pixels one = {10, 20, 30, 255};
    const Quantized q = quantize(one, 1, 1, 256, 90);
    EXPECT_EQ(q.colors, 1u);
    expect_exact(one, q);
    // 300 pixels with 300 distinct colours, so each is used once and the palette must still drop
    // to 256 or fewer, in one row as in one column.
    Pixels row = image_with_colors(300, 1, 300, 8), column = row;
    EXPECT_LE(quantize(row, 300, 1, 256, 90).colors, 256u);
    EXPECT_LE(quantize(column, 1, 300, 256, 90).colors, 256u);
    // Zero width must return 0, here with no output buffers and with the last argument true, which
    // quantize() always passes as false.
    EXPECT_EQ(quantize_palette(one.data(), nullptr, nullptr, 0, 5, 256, 90, 0, false, true), 0u);
    for (unsigned hue : {1u, 2u}) EXPECT_GT(quantize(row, 300, 1, 256, 30, hue, true).colors, 0u);
}

TEST(LossyPaletteLimit, FollowsColourCountAndQualityForResizedImages) {
    struct Case {
        uint8_t mode;
        uint16_t resize;
        uint32_t colors;
        uint8_t quality;
        uint16_t limit;
    };
    // Each row is mode, resize, colours, quality, limit. Pairs of rows show the steps: 29 colours
    // get 48 at quality 74 but 88 at 75, and 100 colours get 160 at 90 but 256 at 95. With resize
    // 0 or mode 2, the settings that gave 128 give the full 256.
    const Case cases[] = {
        {3, 500, 20, 80, 128}, {3, 500, 200, 90, 256}, {3, 500, 100, 90, 160}, {3, 500, 100, 95, 256},
        {3, 500, 29, 74, 48},  {3, 500, 29, 75, 88},   {3, 500, 30, 74, 48},   {3, 500, 20, 99, 256},
        {3, 0, 20, 80, 256},   {2, 500, 20, 80, 256},
    };
    for (const Case& c : cases) {
        PngSettled settled;
        settled.png_mode = static_cast<PngMode>(c.mode);
        settled.resize = c.resize;
        settled.quality = c.quality;
        ImageFacts facts;
        facts.color_count = c.colors;
        EXPECT_EQ(lossy_palette_limit(settled, &facts), c.limit)
            << c.colors << " colours at quality " << int(c.quality);
    }
}

}  // namespace
}  // namespace tolvar
