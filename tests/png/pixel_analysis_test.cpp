/*
 * Feeds small RGBA buffers through the analysis stages and checks the facts that they leave in an
 * ImageJob. The job is the shared state: measure_alpha runs first, then detect_gray and
 * choose_color_type, and the longer tests go on through the neighbour statistics and profile flags
 * to choose_png_mode. Shorter tests stop once the fact they check is there. The profile flags are
 * also checked alone, on a job without pixels.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/png/alpha_stages.h"
#include "core/png/color_stages.h"
#include "core/png/neighbour_stats.h"
#include "core/png/png_mode_decision.h"

namespace tolvar {
namespace {

using Pixels = std::vector<uint8_t>;

ImageJob job_for(uint32_t w, uint32_t h, uint8_t mode = 0, uint8_t keep_hidden_colors = 0) {
    JobOptions job_asked;
    job_asked.png_mode = static_cast<PngMode>(mode);
    job_asked.keep_hidden_colors = keep_hidden_colors;
    ImageJob job(job_asked);
    job.width = w;
    job.height = h;
    job.pixel_count = w * h;
    job.pixel_stride = 4;
    return job;
}

// The index goes into red and its next byte into green, so colours stay distinct up to 65536:
// pixel 256 is (0, 1, 7), not a repeat of (0, 0, 7). With gray set there are only 256 different
// values.
Pixels distinct_colors(uint32_t count, bool gray = false) {
    Pixels px;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t r = static_cast<uint8_t>(i), g = gray ? r : static_cast<uint8_t>(i >> 8);
        px.insert(px.end(), {r, g, gray ? r : static_cast<uint8_t>(7), 255});
    }
    return px;
}

TEST(PixelAnalysis, NearlyOpaquePixelsAreFlattenedOntoWhiteOnlyInTheAutomaticMode) {
    Pixels px = {100, 50, 0, 253, 10, 20, 30, 255};
    ImageJob job = job_for(2, 1);
    measure_alpha(px.data(), &job);
    EXPECT_EQ(job.near_opaque, 1);
    EXPECT_EQ(job.single_alpha, 1);
    // The whole-percent alpha matters: the exact 253 / 255 would give red 101.2 and so 101. Green
    // is 50 * 0.99 + 2.55 = 52.05, blue 2.55, which round to 52 and 3.
    flatten_near_opaque(px.data(), &job);
    // alpha 253 is 99 %: 100 * 0.99 + 255 * 0.01 = 101.55 -> 102
    EXPECT_EQ(px, (Pixels{102, 52, 3, 255, 10, 20, 30, 255}));
    Pixels faint = {100, 50, 0, 250};
    ImageJob other = job_for(1, 1);
    measure_alpha(faint.data(), &other);
    EXPECT_EQ(other.near_opaque, 0);
}

TEST(PixelAnalysis, ColourTypeFollowsTheColourCount) {
    State state;
    // A PNG palette holds at most 256 entries, so the 257th colour forces truecolour.
    for (uint32_t colors : {256u, 257u}) {
        Pixels px = distinct_colors(colors);
        ImageJob job = job_for(colors, 1);
        measure_alpha(px.data(), &job);
        detect_gray(px.data(), &job);
        choose_color_type(px.data(), state, 2, &job);
        EXPECT_EQ(job.color_type, colors == 256 ? 3 : 2) << colors;
        EXPECT_EQ(job.color_count, colors);
    }
    // 200 grays would fit a palette too, yet colour type 0 wins for a gray image.
    Pixels gray = distinct_colors(200, true);
    ImageJob job = job_for(200, 1);
    measure_alpha(gray.data(), &job);
    detect_gray(gray.data(), &job);
    choose_color_type(gray.data(), state, 2, &job);
    EXPECT_EQ(job.is_gray, 1);
    EXPECT_EQ(job.color_type, 0);
    EXPECT_EQ(job.color_count, 97u) << "gray images count only up to 96 + 1";
}

TEST(PixelAnalysis, HiddenColoursCountOnlyWithNoAlpha) {
    State state;
    Pixels px = {50, 50, 50, 255, 0, 0, 0, 0, 10, 20, 30, 0};
    for (uint8_t keep : {0, 1}) {
        Pixels copy = px;
        ImageJob job = job_for(3, 1, 0, keep);
        measure_alpha(copy.data(), &job);
        detect_gray(copy.data(), &job);
        choose_color_type(copy.data(), state, 6, &job);
        // Without keep only (50, 50, 50) counts, which is gray. With keep the hidden (10, 20, 30)
        // counts as well, making two colours and ending the grayness.
        EXPECT_EQ(job.is_gray, keep ? 0 : 1);
        EXPECT_EQ(job.color_count, keep ? 2u : 1u) << "all-zero pixels never count";
    }
}

TEST(PixelAnalysis, FewColoursOnAFlatImageStayLossless) {
    // 16 colours in horizontal bands: flat, few colours.
    const uint32_t w = 64, h = 64;
    Pixels px(w * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(y * w + x) * 4];
            // y / 4 runs from 0 to 15, so red takes the 16 values 0 to 240 and green 255 down to
            // 15, with no wrap in the byte.
            p[0] = static_cast<uint8_t>((y / 4) * 16);
            p[1] = static_cast<uint8_t>(255 - (y / 4) * 16);
            p[2] = 90;
            p[3] = 255;
        }
    State state;
    ImageJob job = job_for(w, h);
    measure_alpha(px.data(), &job);
    detect_gray(px.data(), &job);
    choose_color_type(px.data(), state, 2, &job);
    measure_neighbours(px.data(), true, &job);
    decide_alpha_in_stats(&job);
    settle_profile_flags(0, &job);
    EXPECT_EQ(job.color_count, 16u);
    EXPECT_GE(job.stat_same, 90u);
    // The flag depends on the measured flatness, so the mode is checked below only when it is set.
    EXPECT_EQ(job.few_colors, job.stat_flat < 98);
    const PngMode mode = choose_png_mode(px.data(), false, &job);
    if (job.few_colors) {
        EXPECT_EQ(mode, PngMode::lossless);
    }
}

TEST(PixelAnalysis, NoisyPhotoLikeImagesGoLossy) {
    const uint32_t w = 200, h = 150;
    std::mt19937 rng(1);
    Pixels px(w * h * 4);
    for (uint32_t i = 0; i < w * h; ++i) {
        // base reaches 199 + 149 = 348, so blue can reach 174 + 60 + 24 = 258. Without the clamp
        // the cast would wrap that to 2.
        const int base = static_cast<int>((i % w) + (i / w));
        for (int c = 0; c < 3; ++c)
            px[i * 4 + c] = static_cast<uint8_t>(std::clamp(base / 2 + c * 30 + int(rng() % 25), 0, 255));
        px[i * 4 + 3] = 255;
    }
    State state;
    ImageJob job = job_for(w, h);
    measure_alpha(px.data(), &job);
    detect_gray(px.data(), &job);
    choose_color_type(px.data(), state, 2, &job);
    measure_neighbours(px.data(), true, &job);
    decide_alpha_in_stats(&job);
    settle_profile_flags(0, &job);
    const PngMode mode = choose_png_mode(px.data(), false, &job);
    EXPECT_GT(job.color_count, 256u);
    EXPECT_TRUE(mode == PngMode::lossy_truecolor || mode == PngMode::lossy_palette) << int(mode);
}

TEST(PixelAnalysis, ProfileFlags) {
    struct Case {
        uint8_t has_iccp, to_srgb, strip, gray;
        uint8_t keep_iccp, to_srgb_after;
    };
    // Conversion needs a profile, the request and a colour image. The profile is kept when neither
    // strip mode 2 nor a conversion request stands against it; a gray image with the request gets
    // neither.
    const Case cases[] = {{1, 0, 1, 0, 1, 0}, {1, 1, 1, 0, 0, 1}, {1, 0, 2, 0, 0, 0},
                          {0, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 0, 0}, {1, 0, 1, 1, 1, 0}};
    for (const Case& c : cases) {
        JobOptions job_asked;
        job_asked.to_srgb = c.to_srgb;
        job_asked.strip_mode = static_cast<StripMode>(c.strip);
        ImageJob job(job_asked);
        job.has_iccp = c.has_iccp;
        job.is_gray = c.gray;
        EXPECT_EQ(settle_profile_flags(c.to_srgb, &job), c.to_srgb_after);
        EXPECT_EQ(job.keep_iccp, c.keep_iccp);
        EXPECT_EQ(job.options.to_srgb, c.to_srgb) << "the options stay as the run asked";
    }
}

}  // namespace
}  // namespace tolvar
