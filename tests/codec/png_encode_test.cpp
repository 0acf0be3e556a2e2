// The encoder's choice of color mode, its chunk layout and its error codes.
#include "core/codec/png_encode.h"

#include <gtest/gtest.h>

#include <random>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "codec/zlib_test_compressor.h"
#include "core/codec/png_decode.h"

namespace tolvar {
namespace {

using test::ByteVec;

// What one run of encode() leaves behind. The mode is copied out because the State it comes from
// ends with that function.
struct Encoded {
    unsigned code = 0;
    ByteVec png;
    ColorMode mode;
};

// Runs the encoder on a fresh State and returns code, file and chosen mode. The code is not
// checked for success here, so callers have to look at it or at the decoded file.
Encoded encode(const ByteVec& rgba, unsigned w, unsigned h,
               PalettePreset preset = PalettePreset::translucent_first,
               const std::function<void(State&)>& setup = nullptr) {
    State state;
    state.settings.deflate_callback = test::zlib_test_deflate;
    // Comes after the compressor has been set, so a setup function can override that as well as
    // the other settings.
    if (setup) setup(state);
    PaletteOrder order;
    apply_palette_preset(&order, preset);
    Encoded e;
    e.code = encode_png_bytes(e.png, rgba, w, h, state, order);
    e.mode = state.png_info.encoded_color;
    // The color type is recorded in two places, by itself and inside the full mode; they must not
    // drift apart.
    EXPECT_EQ(state.png_info.encoded_color_type, e.mode.color_type);
    EXPECT_EQ(state.status, e.code);
    return e;
}

// Reads the file with the decoder and with libpng and requires the same RGBA from both. An encoder
// fault that the project's own decoder happens to tolerate is thus still noticed.
ByteVec decoded(const ByteVec& png) {
    State state;
    ByteVec px;
    unsigned w, h;
    EXPECT_EQ(decode_png_bytes(px, &w, &h, state, png), 0u);
    const test::ReferenceImage ref = test::libpng_decode_rgba(png);
    EXPECT_TRUE(ref.ok);
    EXPECT_EQ(ref.rgba, px);
    return px;
}

// `count` distinct opaque colors, repeated over the image; pixel 0 made
// fully transparent when asked.
ByteVec distinct_colors(unsigned w, unsigned h, unsigned count, bool first_transparent) {
    ByteVec px(size_t{w} * h * 4);
    for (size_t i = 0; i < size_t{w} * h; ++i) {
        // Color c is (5c, 100 + c, 7c), each cut to 8 bits. Green alone keeps up to 256 colors
        // apart. With a transparent first pixel the image has one color more than `count`, as long
        // as color 0 comes round again.
        const unsigned c = static_cast<unsigned>(i % count);
        px[4 * i] = static_cast<uint8_t>(c * 5);
        px[4 * i + 1] = static_cast<uint8_t>(100 + c);
        px[4 * i + 2] = static_cast<uint8_t>(7 * c);
        px[4 * i + 3] = 255;
    }
    if (first_transparent) {
        // A hidden color that no opaque pixel has.
        px[0] = 1;
        px[1] = 2;
        px[2] = 3;
        px[3] = 0;
    }
    return px;
}

// Keeps file order and repeats, so a comparison with a fixed list checks the layout and that there
// is exactly one IDAT.
std::vector<std::string> chunk_types(const ByteVec& png) {
    std::vector<std::string> types;
    for (const auto& c : test::parse_chunks(png)) types.push_back(c.type);
    return types;
}

TEST(PngEncodeColorMode, KeyOrAlphaBySize) {
    // 7x7 = 49 pixels: too small for a key, written as RGBA without tRNS.
    const ByteVec small = distinct_colors(7, 7, 30, true);
    Encoded e = encode(small, 7, 7);
    ASSERT_EQ(e.code, 0u);
    EXPECT_EQ(e.mode.color_type, 6u);
    EXPECT_EQ(chunk_types(e.png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(decoded(e.png), small);
    // 8x8 with 40 colors: RGB with a key.
    const ByteVec larger = distinct_colors(8, 8, 40, true);
    // 41 colors in 64 pixels still do not lead to a palette, but one fully transparent color that
    // no opaque pixel shares can be written as a key. For RGB that is three 16-bit samples, the 6
    // bytes checked below.
    e = encode(larger, 8, 8);
    EXPECT_EQ(e.mode.color_type, 2u);
    EXPECT_EQ(chunk_types(e.png), (std::vector<std::string>{"IHDR", "tRNS", "IDAT", "IEND"}));
    EXPECT_EQ(test::chunk_data(e.png, "tRNS").size(), 6u);
    EXPECT_EQ(decoded(e.png), larger);
}

TEST(PngEncodeColorMode, PaletteNeedsEnoughPixels) {
    // Starts all white and clears red and green in every second pixel, which gives alternating
    // blue and white.
    const auto two_colors = [](unsigned w, unsigned h) {
        ByteVec px(size_t{w} * h * 4, 255);
        for (size_t i = 0; i < size_t{w} * h; i += 2) px[4 * i] = px[4 * i + 1] = 0;
        return px;
    };
    // The same two colors on either side of the limit: 9 pixels do not get a palette, 12 do, with
    // 1 bit per pixel.
    Encoded e = encode(two_colors(3, 3), 3, 3);
    EXPECT_TRUE(e.mode.color_type == 0 || e.mode.color_type == 2);
    EXPECT_EQ(decoded(e.png), two_colors(3, 3));
    e = encode(two_colors(4, 3), 4, 3);
    EXPECT_EQ(e.mode.color_type, 3u);
    EXPECT_EQ(e.mode.bit_depth, 1u);
    EXPECT_EQ(decoded(e.png), two_colors(4, 3));
}

TEST(PngEncodeColorMode, GrayDepths) {
    // One row of gray pixels, one level for each; `levels` must hold at least `w` values.
    struct Case {
        std::vector<uint8_t> levels;
        unsigned w;
        unsigned want_type, want_depth;
    };
    // A depth fits when each level is a multiple of its step: 255 for 1 bit, 85 for 2 bits, 17 for
    // 4 bits. 1, 2 and 3 fit none of these and need 8.
    const Case cases[] = {
        {{0, 255, 0}, 3, 0, 1},  // 3x1 is too small for a palette
        {{0, 85, 170}, 3, 0, 2},
        {{17, 34, 255}, 3, 0, 4},
        {{1, 2, 3}, 3, 0, 8},
    };
    for (const Case& c : cases) {
        ByteVec px;
        for (unsigned x = 0; x < c.w; ++x) px.insert(px.end(), {c.levels[x], c.levels[x], c.levels[x], 255});
        const Encoded e = encode(px, c.w, 1);
        EXPECT_EQ(e.mode.color_type, c.want_type);
        EXPECT_EQ(e.mode.bit_depth, c.want_depth);
        EXPECT_EQ(decoded(e.png), px);
    }
    // 200 gray levels over 1000 x 1000 pixels become an 8-bit palette.
    ByteVec big(1000 * 1000 * 4);
    for (size_t i = 0; i < 1000 * 1000; ++i) {
        const uint8_t g = static_cast<uint8_t>(i % 200);
        big[4 * i] = big[4 * i + 1] = big[4 * i + 2] = g;
        big[4 * i + 3] = 255;
    }
    // No filtering and stored blocks: the test is about the color mode, and a million pixels go
    // through without being compressed.
    const Encoded e = encode(big, 1000, 1000, PalettePreset::translucent_first, [](State& s) {
        s.settings.filter_strategy = 0;
        s.settings.block_type = 0;
    });
    EXPECT_EQ(e.mode.color_type, 3u);
    EXPECT_EQ(e.mode.bit_depth, 8u);
    EXPECT_EQ(decoded(e.png), big);
}

TEST(PngEncodeColorMode, GrayKeyIsMaskedToDepth) {
    // Gray 0/255 with transparent 255 pixels: 1-bit gray, key 1.
    ByteVec px;
    // Every third pixel, starting with the first, is white and fully transparent; the others are
    // black and opaque.
    for (unsigned i = 0; i < 64; ++i) {
        const bool clear = i % 3 == 0;
        const uint8_t g = clear ? 255 : 0;
        px.insert(px.end(), {g, g, g, static_cast<uint8_t>(clear ? 0 : 255)});
    }
    // Over 2 colors a palette would win; make it not: 1 x 64 has enough
    // pixels, so force the non-palette path with auto color off.
    const Encoded e = encode(px, 64, 1, PalettePreset::translucent_first, [](State& s) {
        // The key is given in units of the bit depth, so 1 stands for white in 1-bit gray. In tRNS
        // it becomes one 16-bit sample, 0 1, and decoding returns the white pixels with alpha 0.
        s.settings.auto_color = 0;
        s.png_info.color.color_type = 0;
        s.png_info.color.bit_depth = 1;
        s.png_info.color.key_defined = 1;
        s.png_info.color.key_r = s.png_info.color.key_g = s.png_info.color.key_b = 1;
    });
    ASSERT_EQ(e.code, 0u);
    EXPECT_EQ(test::chunk_data(e.png, "tRNS"), (ByteVec{0, 1}));
    EXPECT_EQ(decoded(e.png), px);
}

TEST(PngEncodePalette, TranslucentEntryFirstWithPreset0) {
    // Opaque colors first; the only translucent one appears last.
    ByteVec px = distinct_colors(8, 8, 5, false);
    // Pixel 63, the last one, has color 63 % 5 = 3. Changing its alpha makes a sixth palette
    // entry, the last to be met in pixel order.
    px[63 * 4 + 3] = 128;
    const Encoded e = encode(px, 8, 8, PalettePreset::translucent_first);
    ASSERT_EQ(e.mode.color_type, 3u);
    // Palette entries take four bytes, so index 3 is the alpha of the first entry. With the
    // translucent entry in front, tRNS can stop after one byte, as the next line checks.
    EXPECT_EQ(e.mode.palette[3], 128);
    EXPECT_EQ(test::chunk_data(e.png, "tRNS"), ByteVec{128});
    EXPECT_EQ(decoded(e.png), px);
}

TEST(PngEncodePalette, ChainFromHighestStartsAtHighestKey) {
    ByteVec px;
    // Each color gets four of the 16 pixels, so none stands out by count; the near-white one has
    // the highest luma and must come first.
    const uint8_t colors[][3] = {{10, 10, 10}, {250, 250, 250}, {0, 0, 255}, {128, 0, 0}};
    for (int i = 0; i < 16; ++i)
        px.insert(px.end(), {colors[i % 4][0], colors[i % 4][1], colors[i % 4][2], 255});
    const Encoded e = encode(px, 4, 4, PalettePreset::chain_from_highest);
    ASSERT_EQ(e.mode.color_type, 3u);
    EXPECT_EQ(e.mode.palette[0], 250);  // highest luma
    EXPECT_EQ(decoded(e.png), px);
}

TEST(PngEncodeOutput, ChunkLayoutAndZlibHeader) {
    const ByteVec px = distinct_colors(16, 16, 20, true);
    // Stored blocks and the compressor's output must sit in the same chunk layout and behind the
    // same two zlib header bytes.
    for (unsigned block_type : {0u, 2u}) {
        const Encoded e = encode(px, 16, 16, PalettePreset::translucent_first,
                                 [&](State& s) { s.settings.block_type = block_type; });
        ASSERT_EQ(e.code, 0u);
        EXPECT_EQ(chunk_types(e.png), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
        const ByteVec idat = test::chunk_data(e.png, "IDAT");
        EXPECT_EQ(idat[0], 0x78);
        EXPECT_EQ(idat[1], 0xDA);
        EXPECT_EQ(decoded(e.png), px);
    }
}

TEST(PngEncodeOutput, StoredBlocksSplitAt65535) {
    // The fixed seed gives the same noise on each run, with far too many colors for a palette, so
    // the pixels are written as RGBA.
    std::mt19937 rng(7);
    ByteVec px(300 * 300 * 4);
    for (auto& b : px) b = static_cast<uint8_t>(rng());
    const Encoded e = encode(px, 300, 300, PalettePreset::translucent_first, [](State& s) {
        s.settings.block_type = 0;
        s.settings.filter_strategy = 0;
    });
    ASSERT_EQ(e.code, 0u);
    const ByteVec idat = test::chunk_data(e.png, "IDAT");
    // Each row is 1200 bytes plus a filter byte, 360300 in total. That takes 6 blocks of at most
    // 65535 bytes. Each block adds a 5-byte header, and the stream 2 bytes in front and 4 of
    // Adler-32 behind: 360336.
    const size_t raw = 300 * (300 * 4 + 1);
    const size_t blocks = (raw + 65534) / 65535;
    EXPECT_EQ(idat.size(), 2 + raw + 5 * blocks + 4);
    EXPECT_EQ(idat[2], 0);  // first block not final
    EXPECT_EQ(decoded(e.png), px);
}

TEST(PngEncodeErrors, Codes) {
    const ByteVec px = distinct_colors(4, 4, 3, false);
    // `setup` may be null. `pixel_bytes` is how much of the 64-byte image is passed on, so 63 is
    // one byte short for 4 x 4.
    struct Case {
        const char* name;
        std::function<void(State&)> setup;
        size_t pixel_bytes;
        unsigned code;
    };
    const Case cases[] = {
        {"pixels too few", nullptr, 4 * 4 * 4 - 1, 84},
        {"palette of 0 entries", [](State& s) { s.png_info.color.color_type = 3; }, 64, 68},
        {"block type 3", [](State& s) { s.settings.block_type = 3; }, 64, 61},
        {"no compressor", [](State& s) { s.settings.deflate_callback = nullptr; }, 64, 61},
        {"compressor fails", [](State& s) { s.settings.deflate_callback = test::failing_deflate; }, 64, 123},
        {"interlace 2", [](State& s) { s.png_info.interlace_method = 2; }, 64, 71},
        {"filter strategy 14", [](State& s) { s.settings.filter_strategy = 14; }, 64, 88},
        {"bad depth, auto off",
         [](State& s) {
             // Automatic color choice has to be off for the given type and depth to be what is
             // written, and so what is checked.
             s.settings.auto_color = 0;
             s.png_info.color.bit_depth = 4;
         },
         64, 37},
        {"bad type, auto off",
         [](State& s) {
             s.settings.auto_color = 0;
             s.png_info.color.color_type = 5;
         },
         64, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        // A working compressor is the starting point, so that each case has one fault; two of them
        // replace it again.
        state.settings.deflate_callback = test::zlib_test_deflate;
        if (c.setup) c.setup(state);
        // A marker byte: a failed call must neither append to the output nor clear it.
        ByteVec out{9};
        const ByteVec pixels(px.begin(), px.begin() + static_cast<long>(c.pixel_bytes));
        EXPECT_EQ(encode_png_bytes(out, pixels, 4, 4, state, PaletteOrder{}), c.code);
        EXPECT_EQ(state.status, c.code);
        EXPECT_EQ(out, ByteVec{9});
    }
}

TEST(PngEncodeOutput, AutoColorOffKeepsGivenMode) {
    std::mt19937 rng(3);
    ByteVec px(10 * 6 * 4);
    for (auto& b : px) b = static_cast<uint8_t>(rng());
    // The color types that hold full 8-bit samples without a palette, each at 8 and 16 bits. At 16
    // bits the decoder keeps the high bytes, so the original values must come back.
    for (unsigned type : {2u, 4u, 6u}) {
        for (unsigned depth : {8u, 16u}) {
            const Encoded e = encode(px, 10, 6, PalettePreset::translucent_first, [&](State& s) {
                s.settings.auto_color = 0;
                s.png_info.color.color_type = type;
                s.png_info.color.bit_depth = depth;
            });
            ASSERT_EQ(e.code, 0u);
            EXPECT_EQ(e.mode.color_type, type);
            const ByteVec back = decoded(e.png);
            for (size_t i = 0; i < px.size(); i += 4) {
                // RGB has no alpha to compare, so alpha is checked for RGBA alone.
                if (type == 6) {
                    EXPECT_EQ(back[i + 3], px[i + 3]);
                    if (px[i + 3] == 0) continue;  // hidden colors may be cleaned
                }
                // Red is the one channel compared, since gray with alpha cannot bring back green
                // and blue of random colors. For type 4 this also fixes that the gray value is
                // taken from red.
                EXPECT_EQ(back[i], px[i]);
            }
        }
    }
}

}  // namespace
}  // namespace tolvar
