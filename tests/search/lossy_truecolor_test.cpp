/*
 * Checks pixel changes made in place on small RGBA buffers: rounding colours to a
 * quality-dependent step, filling transparent pixels from their neighbours, and giving transparent
 * pixels one colour that no opaque pixel has. Each test builds a job with job_for, runs one change
 * on a raw buffer and compares the bytes. The rounding tests first pass the job's options through
 * png_settled_as_asked, while the transparency tests need only the pixels and the job. Expected
 * values are worked out by hand or recomputed from the changed buffer.
 */
#include "core/codec/search/lossy_truecolor.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "core/codec/search/trial_rules.h"

namespace tolvar {
namespace {

using Pixels = std::vector<uint8_t>;

ImageJob job_for(uint32_t w, uint32_t h, uint8_t quality, bool quality_given) {
    JobOptions job_asked;
    job_asked.quality = quality;
    // The option is stored as "unset", the inverse of the parameter. The quality number is written
    // either way, so a test can show that it is ignored when marked unset.
    job_asked.quality_unset = quality_given ? 0 : 1;
    ImageJob job(job_asked);
    job.width = w;
    job.height = h;
    job.pixel_count = w * h;
    job.alpha_in_stats = 0;
    job.single_alpha = 0;
    return job;
}

// The fixed seed makes the noise repeatable. With opaque set, every fourth byte is 255 and draws
// nothing from the generator.
Pixels noisy(uint32_t w, uint32_t h, unsigned seed, bool opaque) {
    std::mt19937 rng(seed);
    Pixels px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3 && opaque) ? 255 : static_cast<uint8_t>(rng());
    return px;
}

TEST(TruecolorStep, ByQualityAndFixedWhenUnset) {
    const std::pair<uint8_t, unsigned> table[] = {{100, 2}, {97, 3}, {90, 4}, {85, 5},
                                                  {80, 6},  {75, 7}, {1, 8}};
    for (auto [quality, step] : table) {
        const ImageJob given = job_for(1, 1, quality, true), unset = job_for(1, 1, quality, false);
        EXPECT_EQ(truecolor_step(png_settled_as_asked(given.options)), step) << int(quality);
        // An unset quality gives step 4 for each row of the table, even where the stored number
        // would give 2 or 8.
        EXPECT_EQ(truecolor_step(png_settled_as_asked(unset.options)), 4u);
    }
}

TEST(ReduceTruecolor, AtQuality100EveryResidualAgainstTheAveragePredictorIsEven) {
    const uint32_t w = 37, h = 23;
    // A stride of 11 shares no factor with 4, so the forced 255s and 0s fall on each of the four
    // channels in turn.
    Pixels px = noisy(w, h, 1, false);
    // Some extremes that must stay as they are.
    for (size_t i = 0; i < px.size(); i += 11) px[i] = (i / 11) % 2 ? 0 : 255;
    const Pixels before = px;
    ImageJob job = job_for(w, h, 100, true);
    reduce_truecolor(px.data(), png_settled_as_asked(job.options), &job);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = (static_cast<size_t>(y) * w + x) * 4 + c;
                if (before[i] == 0 || before[i] == 255) {
                    ASSERT_EQ(px[i], before[i]);
                    continue;
                }
                // The prediction uses the already changed neighbours, as a PNG decoder would see
                // them, and counts a neighbour outside the image as 0.
                const int above = y ? px[i - w * 4] : 0, left = x ? px[i - 4] : 0;
                // The residual may be negative, and an odd negative one leaves -1 in C++, hence
                // the later comparison with 0 rather than 1.
                const int residual = px[i] - (above + left) / 2;
                // A value pushed out of range keeps its old value instead.
                if (residual % 2 != 0) {
                    ASSERT_EQ(px[i], before[i]) << "at " << x << "," << y << " channel " << c;
                }
            }
}

TEST(ReduceTruecolor, LowersMidValuesFirstFromQuality80AndKeepsOpaqueAlpha) {
    Pixels px = {1, 128, 255, 255};
    ImageJob job = job_for(1, 1, 80, true);
    reduce_truecolor(px.data(), png_settled_as_asked(job.options), &job);
    // The single pixel's predictor is 0 and its values are multiples of 6
    // after the lowering: 0 stays, 127 becomes a multiple of 6 near it.
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[1] % 6, 0);
    // Together with the check above this admits only 126: the next multiples of 6, 120 and 132,
    // are more than 3 away from 127.
    EXPECT_LE(std::abs(px[1] - 127), 3);

    const uint32_t w = 50, h = 40;
    Pixels opaque = noisy(w, h, 2, true);
    ImageJob big = job_for(w, h, 60, true);
    reduce_truecolor(opaque.data(), png_settled_as_asked(big.options), &big);
    for (size_t i = 3; i < opaque.size(); i += 4) ASSERT_EQ(opaque[i], 255);
}

TEST(SpreadTransparentColors, FadesAlongTheFirstRowAndAveragesBelow) {
    Pixels px = {200, 100, 40, 255, 9,  9,  9,  0,   9, 9, 9, 0, 9, 9, 9, 0,
                 1,   2,   3,  0,   50, 50, 50, 255, 9, 9, 9, 0, 9, 9, 9, 0};
    ImageJob job = job_for(4, 2, 90, true);
    spread_transparent_colors(px.data(), &job);
    // Each transparent colour is the average of left and above, rounded down, with 0 outside the
    // image. Red in the first row halves from 200 to 100, 50 and 25; the last pixel below takes
    // (50 + 25) / 2 = 37. Opaque pixels and every alpha byte stay.
    const Pixels want = {200, 100, 40, 255, 100, 50, 20, 0,   50, 25, 10, 0, 25, 12, 5,  0,
                         100, 50,  20, 0,   50,  50, 50, 255, 50, 37, 30, 0, 37, 24, 17, 0};
    EXPECT_EQ(px, want);
}

TEST(PickUniqueTransparentColor, AvoidsEveryOpaqueColour) {
    // The first visible colour is taken by opaque pixels, and so are the next reds.
    Pixels px;
    for (int r = 10; r < 20; ++r) px.insert(px.end(), {static_cast<uint8_t>(r), 5, 5, 255});
    px.insert(px.end(), {0, 0, 0, 0});
    px.insert(px.end(), {10, 5, 5, 128});
    ImageJob job = job_for(12, 1, 90, true);
    job.is_gray = 0;
    pick_unique_transparent_color(px.data(), &job);
    std::set<std::vector<uint8_t>> opaque;
    for (int i = 0; i < 10; ++i) opaque.insert({px[i * 4], px[i * 4 + 1], px[i * 4 + 2]});
    const std::vector<uint8_t> chosen = {px[40], px[41], px[42]};
    // Reds 10 to 19 with green and blue 5 are taken by the opaque pixels, so the search from (10,
    // 5, 5) first finds a free colour at red 20.
    EXPECT_EQ(chosen, (std::vector<uint8_t>{20, 5, 5}));
    EXPECT_EQ(px[44], 10) << "a translucent pixel keeps its colour";

    Pixels gray = {7, 7, 7, 255, 3, 3, 3, 0};
    ImageJob gray_job = job_for(2, 1, 90, true);
    pick_unique_transparent_color(gray.data(), &gray_job);
    EXPECT_EQ(gray[4] + gray[5] + gray[6], 0) << "gray images use black";
}

}  // namespace
}  // namespace tolvar
