/*
 * Checks the image resizer on made-up pixels and one corpus photo: the size arithmetic, the
 * preview limits, alpha and hidden colours, the resampling filter and the choice of a JPEG
 * decoding scale. resize_pixels shrinks the buffer in place and writes the new width, height,
 * pixel count and limit back into the request, so the tests read results from both. The filter is
 * also called directly and measured against a slow double-precision version kept here. The tests
 * share no state; each one builds its own buffers.
 */
#include "core/image/resize.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "support/test_support.h"

namespace tolvar {
namespace {

// For an animation h is the height of all frames stacked, so ten frames of 300 rows are passed as
// 3000.
ResizeRequest request_of(uint32_t w, uint32_t h, uint16_t limit, uint8_t stride = 4, uint16_t frames = 0) {
    ResizeRequest job;
    job.width = w;
    job.height = h;
    job.pixel_count = w * h;
    job.pixel_stride = stride;
    job.resize = limit;
    job.frame_count = frames;
    return job;
}

TEST(ResizePixels, SizeRule) {
    struct Case {
        uint32_t w, h;
        uint16_t limit, frames;
        uint32_t w2, h2;
        uint16_t resize_after;
    };
    // The last column is the limit left in the request: kept when the pixels were resized, 0 when
    // they were not. 4000 x 3000 at 1000 gives a height of 3000 * 1000 / 4000 = 750. The animated
    // case differs: a 400 x 300 frame at 150 becomes 200 x 150, so the limit lands on the frame's
    // height and not on its longer side, and ten such frames stack to 1500 rows.
    const Case cases[] = {
        {4000, 3000, 1000, 0, 1000, 750, 1000},
        {3000, 4000, 1000, 0, 750, 1000, 1000},
        {2000, 2000, 1000, 0, 1000, 1000, 1000},
        {3000, 2000, 4000, 0, 3000, 2000, 0},  // never enlarged
        {400, 3000, 150, 10, 200, 1500, 150},  // ten frames of 400 x 300
        {300, 200, 300, 0, 300, 200, 0},       // limit equal to the longer side
        {300, 200, 23, 0, 300, 200, 0},        // limit out of range
        {5000, 100, 4097, 0, 5000, 100, 0},
        {1000, 1, 100, 0, 1000, 1, 0},  // the short side would not shrink
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " limit " + std::to_string(c.limit));
        ResizeRequest job = request_of(c.w, c.h, c.limit, 1, c.frames);
        std::vector<uint8_t> pixels(static_cast<size_t>(c.w) * c.h, 128);
        ASSERT_TRUE(resize_pixels(pixels.data(), job));
        EXPECT_EQ(job.width, c.w2);
        EXPECT_EQ(job.height, c.h2);
        EXPECT_EQ(job.pixel_count, c.w2 * c.h2);
        EXPECT_EQ(job.resize, c.resize_after);
    }
}

TEST(ResizePixels, PreviewBoxes) {
    ResizeRequest tall = request_of(1000, 2000, 0, 1);
    tall.preview_fit_height = 1;
    std::vector<uint8_t> pixels(2000000, 7);
    ASSERT_TRUE(resize_pixels(pixels.data(), tall));
    // The request went in with a limit of 0 and comes back with the 850 that was applied.
    EXPECT_EQ(tall.height, 850u);
    EXPECT_EQ(tall.resize, 850);
    ResizeRequest wide = request_of(3000, 1000, 0, 1);
    wide.preview_fit_width = 1;
    pixels.assign(3000000, 7);
    ASSERT_TRUE(resize_pixels(pixels.data(), wide));
    EXPECT_EQ(wide.width, 1536u);
    EXPECT_EQ(wide.height, 512u);
}

TEST(ResizePixels, NoFaintAlphaAndFramesStayApart) {
    // Two frames of 96 x 96: an opaque red one above a fully transparent one.
    const uint32_t w = 96, frame_h = 96;
    std::vector<uint8_t> pixels(w * frame_h * 2 * 4, 0);
    for (uint32_t i = 0; i < w * frame_h; ++i) {
        pixels[i * 4] = 255;
        pixels[i * 4 + 3] = 255;
    }
    // A soft edge inside the first frame, so the filter rings into low alphas.
    for (uint32_t y = 20; y < 40; ++y)
        for (uint32_t x = 30; x < 34; ++x)
            pixels[(y * w + x) * 4 + 3] = static_cast<uint8_t>(x == 30 ? 0 : 3);
    ResizeRequest job = request_of(w, frame_h * 2, 24, 4, 2);
    ASSERT_TRUE(resize_pixels(pixels.data(), job));
    ASSERT_EQ(job.width, 24u);
    ASSERT_EQ(job.height, 48u);
    // The filter's lobes around the soft edge would naturally leave alphas just above 0. None from
    // 1 to 5 may remain; 0 and anything from 6 up are accepted.
    for (uint32_t i = 0; i < job.pixel_count; ++i) {
        const uint8_t a = pixels[i * 4 + 3];
        EXPECT_FALSE(a >= 1 && a <= 5) << "pixel " << i;
    }
    // Pixel 576 starts the second frame. At a scale of 4 the filter reaches 12 source rows, so
    // without a stop at the frame border the opaque rows above would leave alpha here.
    for (uint32_t i = 24 * 24; i < job.pixel_count; ++i)
        EXPECT_EQ(pixels[i * 4 + 3], 0) << "second frame, pixel " << i;
    // The same border from the other side: transparent rows below must not pull this one under
    // 255. Column 0 is out of reach of the soft edge at columns 30 to 33.
    EXPECT_EQ(pixels[(23 * 24 + 0) * 4 + 3], 255) << "bottom row of the first frame stays opaque";
}

TEST(BleedTransparentColors, FillsHiddenPixelsFromVisibleNeighbours) {
    // Row 0: transparent, green, transparent; row 1: all transparent.
    std::vector<uint8_t> px = {9, 9, 9, 0, 0, 200, 0, 255, 5, 5, 5, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0};
    bleed_transparent_colors(px.data(), 3, 2);
    // Only colours change; the alphas stay as they were. The corners of row 1 touch the green
    // pixel only diagonally, so the fill has to reach further than the direct left, right, upper
    // and lower neighbours.
    const std::vector<uint8_t> expected = {0, 200, 0, 0, 0, 200, 0, 255, 0, 200, 0, 0,
                                           0, 200, 0, 0, 0, 200, 0, 0,   0, 200, 0, 0};
    EXPECT_EQ(px, expected);
}

TEST(Resample, ConstantImageStaysConstantAtEveryScale) {
    for (unsigned channels = 1; channels <= 4; ++channels) {
        for (uint32_t target : {1u, 7u, 33u, 99u, 150u}) {
            SCOPED_TRACE(std::to_string(channels) + " channels to " + std::to_string(target));
            std::vector<uint8_t> src(151 * 97 * channels);
            // Each channel has its own value (37, 87, 137, 187), so mixed-up channels show as well
            // as weights that do not sum to exactly one.
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(37 + 50 * (i % channels));
            // A target of 1 would give 97 / 151 = 0 rows, hence the lower bound; a target of 33
            // gives 21.
            const uint32_t th = std::max(1u, target * 97 / 151);
            std::vector<uint8_t> dst(static_cast<size_t>(target) * th * channels);
            ASSERT_TRUE(resample(src.data(), 151, 97, dst.data(), target, th, channels));
            for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], src[i % channels]) << "at " << i;
        }
    }
}

// Straightforward double-precision Lanczos-3: exact positions, no phase table.
std::vector<uint8_t> reference_resample(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, uint32_t w2,
                                        uint32_t h2, unsigned c) {
    // At 0 the quotient would be 0 / 0, so its limit of 1 is given directly.
    auto kernel = [](double x) {
        auto sinc = [](double v) {
            return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
        };
        return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    };
    // Fills taps with the source positions and weights for output position i, mapping pixel
    // centres. Shrinking 97 to 40 gives s = 2.425, so output 0 sits at 0.5 * 2.425 - 0.5 = 0.7125
    // and the 16 positions from -7 to 8 are visited; those past an edge repeat the edge pixel.
    // When shrinking, the kernel is widened by s so that every source pixel contributes.
    auto axis = [&](uint32_t n, uint32_t n2, uint32_t i, std::vector<std::pair<long, double>>& taps) {
        const double s = static_cast<double>(n) / n2, stretch = std::max(s, 1.0);
        const double pos = (i + 0.5) * s - 0.5;
        const long half = s > 1 ? static_cast<long>(std::ceil(3 * s)) : 3;
        const long base = static_cast<long>(std::floor(pos));
        double sum = 0;
        taps.clear();
        for (long k = base - half + 1; k <= base + half; ++k) {
            const double wgt = kernel((k - pos) / stretch);
            taps.emplace_back(std::clamp<long>(k, 0, n - 1), wgt);
            sum += wgt;
        }
        // The sampled weights do not add up to 1 by themselves; without this step flat areas would
        // change brightness.
        for (auto& t : taps) t.second /= sum;
    };
    // The vertical pass comes first and its result stays in doubles, so rounding happens once, at
    // the very end.
    std::vector<double> mid(static_cast<size_t>(w) * h2 * c);
    std::vector<std::pair<long, double>> taps;
    for (uint32_t y = 0; y < h2; ++y) {
        axis(h, h2, y, taps);
        for (size_t j = 0; j < w * c; ++j) {
            double acc = 0;
            for (auto& [row, wgt] : taps) acc += wgt * src[row * w * c + j];
            mid[y * w * c + j] = acc;
        }
    }
    std::vector<uint8_t> out(static_cast<size_t>(w2) * h2 * c);
    for (uint32_t x = 0; x < w2; ++x) {
        axis(w, w2, x, taps);
        for (uint32_t y = 0; y < h2; ++y)
            for (unsigned ch = 0; ch < c; ++ch) {
                double acc = 0;
                for (auto& [col, wgt] : taps) acc += wgt * mid[(y * w + col) * c + ch];
                // Negative lobes can push a sum below 0 or above 255 beside a sharp edge, so it is
                // clamped before the cast.
                out[(y * w2 + x) * c + ch] = static_cast<uint8_t>(std::lround(std::clamp(acc, 0.0, 255.0)));
            }
    }
    return out;
}

// An empty result means that the file could not be opened; w and h are then left as they were.
std::vector<uint8_t> decode_jpeg_rgb(const std::string& path, uint32_t& w, uint32_t& h) {
    std::vector<uint8_t> pixels;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return pixels;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Has to stand between these two calls: reading the header sets a default output colour space,
    // and starting the decompression acts on the one in force.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    w = cinfo.output_width;
    h = cinfo.output_height;
    pixels.resize(static_cast<size_t>(w) * h * 3);
    while (cinfo.output_scanline < h) {
        JSAMPROW row = &pixels[static_cast<size_t>(cinfo.output_scanline) * w * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return pixels;
}

TEST(Resample, MatchesADoublePrecisionReferenceWithinOneLevel) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> photo =
        decode_jpeg_rgb(test::corpus_file("orientation/Landscape_1.jpg").string(), w, h);
    ASSERT_FALSE(photo.empty());
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(97 * 61 * 4);
    for (auto& v : noise) v = static_cast<uint8_t>(rng());
    struct Case {
        const std::vector<uint8_t>* src;
        uint32_t w, h, w2, h2;
        unsigned c;
    };
    // Besides strong shrinking there are scales just above 1: from 97 to 96 the output positions
    // drift through nearly all fractions between two source pixels.
    const Case cases[] = {{&photo, w, h, 300, 200, 3},
                          {&photo, w, h, 47, 31, 3},
                          {&photo, w, h, w - 1, h - 3, 3},
                          {&noise, 97, 61, 40, 25, 4},
                          {&noise, 97, 61, 96, 60, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w2) + "x" + std::to_string(c.h2));
        std::vector<uint8_t> got(static_cast<size_t>(c.w2) * c.h2 * c.c);
        ASSERT_TRUE(resample(c.src->data(), c.w, c.h, got.data(), c.w2, c.h2, c.c));
        const std::vector<uint8_t> want = reference_resample(*c.src, c.w, c.h, c.w2, c.h2, c.c);
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, 1);
    }
}

TEST(PlanJpegScale, DecodesAtTheLargestScaleStillAboveTheLimit) {
    struct Case {
        uint16_t limit;
        uint8_t denom;
        uint16_t resize_after;
    };
    // Dividing 4000 by 8, 4, 2 and 1 gives 500, 1000, 2000 and 4000, and the largest divisor that
    // stays above the limit is taken: for 600, 500 is too small, so it is 4. A limit equal to the
    // longer side, or out of range like 10, means full size and is cleared to 0.
    const Case cases[] = {{400, 8, 400},   {600, 4, 600}, {900, 4, 900}, {1500, 2, 1500},
                          {2500, 1, 2500}, {4000, 1, 0},  {10, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        JpegScalePlan job{.width = 4000, .height = 3000, .resize = c.limit};
        plan_jpeg_scale(job);
        EXPECT_EQ(job.scale_denom, c.denom);
        EXPECT_EQ(job.resize, c.resize_after);
    }
}

}  // namespace
}  // namespace tolvar
