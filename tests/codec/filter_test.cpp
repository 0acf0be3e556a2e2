// Filter strategies, transparent-pixel cleaning, the row scores and the
// filter-type reader.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codec/png_builder.h"
#include "codec/zlib_test_compressor.h"
#include "core/codec/filter_image.h"
#include "core/codec/filter_scores.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "core/codec/read_filter_types.h"
#include "core/codec/scanline_filter.h"
#include "core/codec/transparent_cleaning.h"

namespace tolvar {
namespace {

using test::ByteVec;

// The type and depth are stored unchecked, so a test can also build a mode PNG does not have, such
// as type 7. The other members keep their ColorMode defaults.
ColorMode mode_of(unsigned type, unsigned depth) {
    ColorMode m;
    m.color_type = type;
    m.bit_depth = depth;
    return m;
}

// The same seed gives the same bytes on every run, because the output sequence of mt19937 is fixed
// by the C++ standard. Each byte is the low 8 bits of one draw.
ByteVec random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    ByteVec v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Smooth RGBA content with random hidden colors under a transparent band.
ByteVec transparent_band_image(unsigned w, unsigned h) {
    ByteVec px(size_t{w} * h * 4);
    std::mt19937 rng(11);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t{y} * w + x) * 4];
            // Two of every five pixels are transparent, and the pattern moves one pixel left on
            // each row. A hidden pixel therefore meets visible neighbours to its side and above,
            // which gives the predicting filters real values to work from.
            const bool clear = (x + y) % 5 < 2;
            p[0] = clear ? uint8_t(rng()) : uint8_t(x * 3);
            p[1] = clear ? uint8_t(rng()) : uint8_t(y * 5);
            p[2] = clear ? uint8_t(rng()) : uint8_t(x + y);
            // Visible alpha lies in 128 to 227 and is never 0, so alpha 0 marks exactly the pixels
            // whose color is random. Tests rely on this to tell hidden pixels apart.
            p[3] = clear ? 0 : uint8_t(128 + x % 100);
        }
    return px;
}

// Steps from one type byte to the next, which works only while all rows have the same length.
// Adam7 passes have rows of differing lengths, so their types cannot be read this way.
std::vector<uint8_t> filter_types_of(const ByteVec& filtered, size_t row_bytes) {
    std::vector<uint8_t> types;
    for (size_t pos = 0; pos < filtered.size(); pos += row_bytes + 1) types.push_back(filtered[pos]);
    return types;
}

TEST(FilterImage, EveryStrategyUnfiltersToTheImage) {
    // Without cleaning (gray+alpha rows, 16-bit RGB, 2-bit gray) every
    // strategy must give back the exact rows.
    struct Shape {
        unsigned type, depth, w, h;
    };
    for (const Shape s : {Shape{4, 8, 13, 9}, Shape{2, 16, 7, 5}, Shape{0, 2, 11, 6}, Shape{6, 8, 1, 3}}) {
        const ColorMode mode = mode_of(s.type, s.depth);
        // Rows are rounded up to whole bytes: 11 pixels of 2-bit gray take 22 bits, hence (22 + 7)
        // / 8 = 3 bytes. The 2 padding bits are random too and must also survive the round trip.
        const size_t rb = (size_t{s.w} * bits_per_pixel(mode) + 7) / 8;
        const ByteVec rows = random_bytes(rb * s.h, s.w);
        std::vector<uint8_t> predefined(s.h, 3);
        for (unsigned strategy = 0; strategy <= 13; ++strategy) {
            SCOPED_TRACE(strategy);
            EncoderSettings settings;
            settings.filter_strategy = strategy;
            // Settings hold only a pointer to the list, so the vector has to outlive the
            // filter_image call and needs one entry for each row.
            settings.predefined_filters = predefined.data();
            // The RGBA shape has random alpha, which may be 0. Cleaning could change the color of
            // such a pixel, and the exact comparison below would fail.
            settings.clean_transparent = 0;
            ByteVec filtered;
            ASSERT_EQ(filter_image(filtered, rows.data(), s.w, s.h, mode, settings, false), 0u);
            ASSERT_EQ(filtered.size(), (rb + 1) * s.h);
            ByteVec back(rb * s.h);
            // The filters look back by whole bytes. Two-bit gray gives 2 / 8 = 0, which must
            // become 1, while gray+alpha gives 2 and 16-bit RGB gives 6.
            ASSERT_EQ(unfilter_rows(back.data(), filtered.data(), rb, s.h,
                                    std::max<size_t>(1, bits_per_pixel(mode) / 8)),
                      0u);
            EXPECT_EQ(back, rows);
            const auto types = filter_types_of(filtered, rb);
            if (strategy <= 4) {
                // Strategies 0 to 4 force one filter type on all rows, and the strategy number is
                // that type.
                EXPECT_EQ(types, std::vector<uint8_t>(s.h, strategy));
            } else if (strategy == 6) {
                EXPECT_EQ(types, predefined);
            }
        }
    }
}

TEST(FilterImage, UnknownStrategyAndModes) {
    EncoderSettings settings;
    // One past 13, the highest strategy the other tests run.
    settings.filter_strategy = 14;
    ByteVec rows(16), out;
    EXPECT_EQ(filter_image(out, rows.data(), 4, 1, mode_of(6, 8), settings, false), 88u);
    EXPECT_TRUE(out.empty());
    // A valid strategy again, so that the color type is the only thing left to refuse. Neither 7
    // nor 1 is a PNG color type.
    settings.filter_strategy = 0;
    EXPECT_EQ(filter_image(out, rows.data(), 4, 1, mode_of(7, 8), settings, false), 31u);
    EXPECT_EQ(filter_image(out, rows.data(), 4, 1, mode_of(1, 8), settings, false), 31u);
}

TEST(FilterImage, TiesPickTheDocumentedType) {
    // All-zero rows: every type gives zeros. The score strategies keep the
    // lowest type, the running-stream strategies the first tried (Paeth).
    const ByteVec rows(8 * 4 * 6, 0);
    for (unsigned strategy : {5u, 7u, 8u, 9u, 13u, 10u, 11u, 12u}) {
        EncoderSettings settings;
        settings.filter_strategy = strategy;
        ByteVec out;
        ASSERT_EQ(filter_image(out, rows.data(), 8, 6, mode_of(6, 8), settings, false), 0u);
        const auto types = filter_types_of(out, 32);
        if (strategy == 10) {
            // Only the first row is a true tie: later rows differ in how the
            // type byte matches the history.
            EXPECT_EQ(types[0], 4);
        } else if (strategy == 11 || strategy == 12) {
            // The run-length search finds the zero run one byte earlier after
            // a zero type byte, so None wins outright.
            EXPECT_EQ(types[0], 0) << strategy;
        } else {
            EXPECT_EQ(types, std::vector<uint8_t>(6, 0)) << strategy;
        }
    }
}

TEST(FilterImage, SmoothGradientPrefersPrediction) {
    // A horizontal ramp: Sub turns every row into constant small bytes.
    ByteVec rows;
    // Values wrap at 256: row 4 starts at 200, reaches 254 at x = 18 and 1 at x = 19. Filters
    // subtract modulo 256, so Sub still gives 3 for each byte after the first. Up gives 50
    // throughout from the second row on.
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 64; ++x) rows.push_back(static_cast<uint8_t>(x * 3 + y * 50));
    for (unsigned strategy : {5u, 7u, 8u, 9u, 10u, 11u, 12u, 13u}) {
        EncoderSettings settings;
        settings.filter_strategy = strategy;
        ByteVec out;
        ASSERT_EQ(filter_image(out, rows.data(), 64, 8, mode_of(0, 8), settings, false), 0u);
        const auto types = filter_types_of(out, 64);
        // Row 0 is left out. Later rows must use some prediction, but which of the types 1 to 4
        // wins is up to the strategy.
        for (size_t y = 1; y < types.size(); ++y) EXPECT_NE(types[y], 0) << strategy;
    }
}

TEST(TransparentCleaning, RulesPerFilterType) {
    // Two rows of three pixels; the middle pixel of each row and the first
    // pixel of the second row are transparent.
    const ByteVec above = {10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 255};
    // Pixels 0 and 2 have alpha 0 and pixel 1 is visible, so one hidden pixel has no left
    // neighbour and the other has a visible one.
    const ByteVec row = {9, 9, 9, 0, 100, 110, 120, 255, 1, 2, 3, 0};
    struct Case {
        unsigned type;
        bool full;
        bool first_row;
        ByteVec want;
    };
    // A cleaned pixel takes the color its filter predicts, which makes its filtered color bytes 0.
    // For Average, pixel 2 gets (100 + 70) / 2 = 85 in red, and 100 / 2 = 50 when there is no row
    // above. For Paeth, left 100, above 70 and upper left 40 estimate 130, and 100 is nearest.
    // Types 1 and 4 change the row only when full is set.
    const Case cases[] = {
        {0, false, false, {0, 0, 0, 0, 100, 110, 120, 255, 0, 0, 0, 0}},
        {1, false, false, row},
        {1, true, false, {0, 0, 0, 0, 100, 110, 120, 255, 100, 110, 120, 0}},
        {2, false, false, {10, 20, 30, 0, 100, 110, 120, 255, 70, 80, 90, 0}},
        {2, false, true, {0, 0, 0, 0, 100, 110, 120, 255, 0, 0, 0, 0}},
        {3, false, false, {5, 10, 15, 0, 100, 110, 120, 255, 85, 95, 105, 0}},
        {3, false, true, {0, 0, 0, 0, 100, 110, 120, 255, 50, 55, 60, 0}},
        {4, false, false, row},
        {4, true, false, {10, 20, 30, 0, 100, 110, 120, 255, 100, 110, 120, 0}},
        {4, true, true, {0, 0, 0, 0, 100, 110, 120, 255, 100, 110, 120, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << " full " << c.full << " first " << c.first_row);
        ByteVec r = row;
        // The row is changed in place, hence the fresh copy for each case. A null row above stands
        // for the first row of the image.
        clean_transparent_row(r.data(), c.first_row ? nullptr : above.data(), 3, c.type, c.full);
        EXPECT_EQ(r, c.want);
    }
}

TEST(TransparentCleaning, ThroughTheEncoder) {
    const unsigned w = 40, h = 30;
    const ByteVec px = transparent_band_image(w, h);
    for (unsigned strategy = 0; strategy <= 13; ++strategy) {
        SCOPED_TRACE(strategy);
        State state;
        state.settings.filter_strategy = strategy;
        state.settings.deflate_callback = test::zlib_test_deflate;
        std::vector<uint8_t> predefined(h, 0);
        state.settings.predefined_filters = predefined.data();
        ByteVec png;
        ASSERT_EQ(encode_png_bytes(png, px, w, h, state, PaletteOrder{}), 0u);
        // The checks below need the pixels stored as RGBA, where hidden colors are kept in the
        // file. A palette would take the filters away from them.
        ASSERT_EQ(state.png_info.encoded_color_type, 6u);
        State dec;
        ByteVec back;
        unsigned bw, bh;
        ASSERT_EQ(decode_png_bytes(back, &bw, &bh, dec, png), 0u);
        std::vector<uint8_t> types;
        bool failed = true;
        read_filter_types(png, h, types, failed);
        ASSERT_FALSE(failed);
        ASSERT_EQ(types.size(), h);
        // Strategies 0 to 4 and 6 must give hidden colors back exactly. The others may replace
        // them.
        const bool cleaning = strategy == 5 || strategy >= 7;
        for (size_t i = 0; i < px.size(); i += 4) {
            EXPECT_EQ(back[i + 3], px[i + 3]);
            if (px[i + 3] != 0 || !cleaning) {
                for (int c = 0; c < 3; ++c) ASSERT_EQ(back[i + c], px[i + c]) << "pixel " << i / 4;
            } else if (types[i / 4 / w] == 0) {
                // Under type 0 a cleaned pixel must be black. Under other types its color depends
                // on the neighbours and is not checked here. The row comes from the byte offset: i
                // = 164 is pixel 41, and 41 / 40 is row 1.
                EXPECT_EQ(back[i] | back[i + 1] | back[i + 2], 0) << "pixel " << i / 4;
            }
        }
    }
}

TEST(FilterScores, MinSumAndEntropy) {
    const ByteVec zeros(100, 0);
    EXPECT_EQ(min_sum_score(zeros.data(), zeros.size(), 0), 0u);
    const ByteVec mixed = {1, 127, 128, 255};
    EXPECT_EQ(min_sum_score(mixed.data(), 4, 0), 1u + 127 + 128 + 255);
    // Type 0 sums the plain bytes, here 511. For other types a byte from 128 up costs 255 minus
    // its value, so 128 costs 127 and 255 costs 0, for a total of 255.
    EXPECT_EQ(min_sum_score(mixed.data(), 4, 1), 1u + 127 + 127 + 0);
    for (float v : {1.0f, 1.5f, 2.0f, 3.0f, 10.0f, 100.0f, 4096.0f})
        EXPECT_NEAR(approximate_log2(v), std::log2(v), 0.25) << v;
    // One value only: the type byte is the only other symbol.
    EXPECT_LT(entropy_score(zeros.data(), zeros.size(), 0), 1e-3f);
    // A hundred zeros and one type byte of 1 have an entropy of about 0.08 bits per byte, just
    // above the bound.
    EXPECT_GT(entropy_score(zeros.data(), zeros.size(), 1), 0.05f);
    const ByteVec noise = random_bytes(4096, 5);
    EXPECT_GT(entropy_score(noise.data(), noise.size(), 0), 7.0f);
}

TEST(ReadFilterTypes, PlainAndInterlaced) {
    const unsigned w = 9, h = 5;
    ByteVec px = random_bytes(size_t{w} * h * 4, 9);
    const std::vector<uint8_t> wanted = {4, 0, 2, 1, 3};
    State state;
    state.settings.filter_strategy = 6;
    state.settings.predefined_filters = wanted.data();
    state.settings.deflate_callback = test::zlib_test_deflate;
    ByteVec png;
    ASSERT_EQ(encode_png_bytes(png, px, w, h, state, PaletteOrder{}), 0u);
    // Old entries that must be gone afterwards: for a plain image the reader replaces the list.
    std::vector<uint8_t> list = {7, 7, 7, 7, 7, 7, 7};
    bool failed = true;
    read_filter_types(png, h, list, failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(list, wanted);

    // Adam7: every pass reads the list from its start, so pass 6 (3 rows)
    // gets 4, 0, 2 and pass 7 (2 rows) 4, 0; the list alternates.
    State inter = state;
    inter.png_info.interlace_method = 1;
    ByteVec png7;
    ASSERT_EQ(encode_png_bytes(png7, px, w, h, inter, PaletteOrder{}), 0u);
    std::vector<uint8_t> appended = {9};
    read_filter_types(png7, h, appended, failed);
    EXPECT_FALSE(failed);
    // For an interlaced image the reader appends, so the 9 stays in front. Image rows 0, 2 and 4
    // come from pass 6 and rows 1 and 3 from pass 7, which gives 4, 4, 0, 0, 2.
    EXPECT_EQ(appended, (std::vector<uint8_t>{9, 4, 4, 0, 0, 2}));

    std::vector<uint8_t> none = {1};
    // Forty zero bytes have no PNG signature. On failure the list is emptied, old entries
    // included.
    read_filter_types(ByteVec(40, 0), h, none, failed);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tolvar
