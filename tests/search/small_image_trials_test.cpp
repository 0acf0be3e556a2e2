// The refinement of small results at the highest level: each tiny fixture
// starts as a plain RGBA encoding and must shrink to the form and size the
// refinement now reaches, decoding (by libpng) to the same pixels.
#include "core/codec/search/small_image_trials.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "core/codec/png_encode.h"
#include "core/codec/search/compressor_select.h"
#include "core/codec/search/trial_rules.h"

namespace tolvar {
namespace {

using Pixels = std::vector<uint8_t>;
using PixelAt = std::function<void(unsigned x, unsigned y, uint8_t* rgba)>;

Pixels make_pixels(unsigned w, unsigned h, const PixelAt& at) {
    Pixels px(size_t{w} * h * 4);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) at(x, y, &px[(size_t{y} * w + x) * 4]);
    return px;
}

void set(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

ImageJob job_for(unsigned w, unsigned h, uint8_t level, bool keep_hidden = false) {
    JobOptions options;
    options.png_level = level;
    options.keep_hidden_colors = keep_hidden;
    ImageJob job(options);
    job.width = w;
    job.height = h;
    job.pixel_count = w * h;
    return job;
}

// The fixture as a search might have left it: RGBA, no filter, a quick
// compressor.
Pixels plain_png(const Pixels& px, ImageJob& job) {
    State state;
    state.settings.auto_color = 0;
    set_filter_strategy(FilterStrategy::none, state, &job);
    select_fast_compressor(deflate::FastCompressor::hash_one_slot, state, &job);
    Pixels png;
    EXPECT_EQ(encode_png_bytes(png, px, job.width, job.height, state, PaletteOrder{}), 0u);
    return png;
}

// The pixels as a viewer sees them: fully transparent ones all alike.
Pixels visible(Pixels px) {
    for (size_t i = 0; i < px.size(); i += 4)
        if (px[i + 3] == 0) px[i] = px[i + 1] = px[i + 2] = 0;
    return px;
}

uint8_t ihdr_byte(const Pixels& png, size_t at) {
    return test::chunk_data(png, "IHDR").at(at);
}

void four_grays(unsigned x, unsigned y, uint8_t* p) {
    const uint8_t v = static_cast<uint8_t>(85 * ((x / 2 + y) % 4));
    set(p, v, v, v, 255);
}

struct Case {
    std::string name;
    uint8_t level;
    unsigned w, h;
    PixelAt at;
    uint8_t color_type, bit_depth;
    size_t palette_entries, trns_bytes;
    size_t max_size;  // the size the refinement reaches now
};

// Each rule the refinement adds, shown on a fixture small enough that the
// rule decides the result.
TEST(SmallImageTrials, ReachesTheSmallestForm) {
    const Case cases[] = {
        // Four gray levels: gray without a PLTE chunk; four bits come out
        // smaller here than the two the levels need.
        {"gray without palette", 4, 8, 8, four_grays, 0, 4, 0, 0, 79},
        {"gray without palette at level 3", 3, 8, 8, four_grays, 0, 4, 0, 0, 79},
        // Beyond tiny images: translucent gray as gray+alpha, not RGBA.
        {"gray with alpha", 4, 200, 200,
         [](unsigned x, unsigned y, uint8_t* p) {
             const uint8_t v = static_cast<uint8_t>(x / 20 * 25);
             set(p, v, v, v, static_cast<uint8_t>(y / 20 * 25 + 5));
         },
         4, 8, 0, 0, 375},
        // Transparent pixels of many hidden colours among three opaque
        // colours: one transparent entry, first, so that tRNS holds one byte.
        {"hidden colours made one", 4, 24, 24,
         [](unsigned x, unsigned y, uint8_t* p) {
             static const uint8_t opaque[3][3] = {{10, 120, 10}, {250, 250, 0}, {0, 0, 128}};
             const uint8_t* c = opaque[(x * y + x / 3) % 3];
             (x + 2 * y) % 7 == 0 ? set(p, uint8_t(x * 11), uint8_t(y * 9), 77, 0)
                                  : set(p, c[0], c[1], c[2], 255);
         },
         3, 2, 4, 1, 256},
        // A smooth many-colour strip: RGB with the filters that suit it.
        {"filters of a gradient", 4, 16, 11,
         [](unsigned x, unsigned y, uint8_t* p) {
             set(p, uint8_t(x * 16), uint8_t(y * 23), uint8_t(x * 5 + y * 9), 255);
         },
         2, 8, 0, 0, 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageJob job = job_for(c.w, c.h, c.level);
        const Pixels px = make_pixels(c.w, c.h, c.at);
        Pixels png = plain_png(px, job);
        const size_t before = png.size();
        refine_small_result(png, &job);
        EXPECT_LT(png.size(), before);
        EXPECT_LE(png.size(), c.max_size);
        EXPECT_EQ(ihdr_byte(png, 9), c.color_type);
        EXPECT_EQ(ihdr_byte(png, 8), c.bit_depth);
        EXPECT_EQ(test::chunk_data(png, "PLTE").size(), 3 * c.palette_entries);
        EXPECT_EQ(test::chunk_data(png, "tRNS").size(), c.trns_bytes);
        EXPECT_EQ(job.size_best, png.size());
        const test::ReferenceImage ref = test::libpng_decode_rgba(png);
        ASSERT_TRUE(ref.ok);
        EXPECT_EQ(visible(ref.rgba), visible(px));
    }
}

// With hidden colours kept, every pixel decodes exactly as it was, hidden
// colours included.
TEST(SmallImageTrials, KeepsHiddenColoursWhenAsked) {
    const Pixels px = make_pixels(8, 8, [](unsigned x, unsigned y, uint8_t* p) {
        set(p, uint8_t(x * 31), uint8_t(y * 17), 90, x < 4 ? 0 : 255);
    });
    ImageJob job = job_for(8, 8, 4, true);
    Pixels png = plain_png(px, job);
    refine_small_result(png, &job);
    const test::ReferenceImage ref = test::libpng_decode_rgba(png);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(ref.rgba, px);
}

// Below level 3, and above the size bound, the result stays as it was,
// byte for byte.
TEST(SmallImageTrials, LeavesOtherJobsAlone) {
    struct Other {
        unsigned w, h;
        uint8_t level;
    };
    const Other others[] = {{8, 8, 2}, {8, 8, 1}, {300, 300, 4}, {300, 300, 3}};
    for (const Other& o : others) {
        SCOPED_TRACE(std::to_string(o.w) + "x" + std::to_string(o.h) + " level " + std::to_string(o.level));
        ImageJob job = job_for(o.w, o.h, o.level);
        const Pixels px = make_pixels(o.w, o.h, [](unsigned, unsigned, uint8_t* p) { set(p, 1, 2, 3, 255); });
        Pixels png = plain_png(px, job);
        const Pixels before = png;
        EXPECT_FALSE(refines_small_result(&job));
        refine_small_result(png, &job);
        EXPECT_EQ(png, before);
    }
}

}  // namespace
}  // namespace tolvar
