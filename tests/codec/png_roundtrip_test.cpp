// Encoding decoded images with every filter strategy and palette preset and
// decoding the result again, with our decoder and with libpng.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "codec/zlib_test_compressor.h"
#include "core/codec/png_decode.h"
#include "core/codec/png_encode.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

struct Image {
    std::vector<uint8_t> rgba;
    unsigned w = 0, h = 0;
};

bool decode_file(const std::filesystem::path& path, Image* image) {
    State state;
    return decode_png_bytes(image->rgba, &image->w, &image->h, state, test::read_file(path)) == 0;
}

// Pixels must match exactly, except the hidden color of fully transparent
// pixels when the encoder may change it.
::testing::AssertionResult same_pixels(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                                       bool hidden_may_change) {
    if (want.size() != got.size()) return ::testing::AssertionFailure() << "size " << got.size();
    for (size_t i = 0; i < want.size(); i += 4) {
        const bool hidden = want[i + 3] == 0;
        for (size_t c = 0; c < 4; ++c) {
            if (hidden && hidden_may_change && c < 3) continue;
            if (want[i + c] != got[i + c])
                return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << c << ": "
                                                     << int(want[i + c]) << " vs " << int(got[i + c]);
        }
    }
    return ::testing::AssertionSuccess();
}

// Encodes with the given strategy, preset and interlace method, then checks
// the result with both decoders.
void check_round_trip(const Image& image, unsigned strategy, PalettePreset preset, unsigned interlace,
                      unsigned block_type = 2) {
    SCOPED_TRACE("strategy " + std::to_string(strategy) + " preset " + std::to_string(int(preset)) +
                 " interlace " + std::to_string(interlace));
    State state;
    state.settings.filter_strategy = strategy;
    state.settings.block_type = block_type;
    state.settings.deflate_callback = test::zlib_test_deflate;
    state.png_info.interlace_method = interlace;
    PaletteOrder order;
    apply_palette_preset(&order, preset);
    std::vector<uint8_t> png;
    ASSERT_EQ(encode_png_bytes(png, image.rgba, image.w, image.h, state, order), 0u);
    ASSERT_GE(png.size(), 8u + 25 + 12);
    const test::ByteVec idat = test::chunk_data(png, "IDAT");
    ASSERT_GE(idat.size(), 2u);
    EXPECT_EQ(idat[0], 0x78);
    EXPECT_EQ(idat[1], 0xDA);
    const bool hidden_may_change =
        (strategy == 5 || strategy >= 7) || rewrites_transparent_pixels(order.order);

    State check;
    std::vector<uint8_t> ours;
    unsigned w = 0, h = 0;
    ASSERT_EQ(decode_png_bytes(ours, &w, &h, check, png), 0u);
    ASSERT_EQ(w, image.w);
    ASSERT_EQ(h, image.h);
    EXPECT_TRUE(same_pixels(image.rgba, ours, hidden_may_change));
    const test::ReferenceImage ref = test::libpng_decode_rgba(png);
    ASSERT_TRUE(ref.ok);
    EXPECT_TRUE(ref.rgba == ours);
}

using enum PalettePreset;
constexpr PalettePreset preset_table[] = {translucent_first,
                                          red_brightness_chain,
                                          sorted_by_key,
                                          chain_from_first,
                                          first_appearance,
                                          chain_from_highest,
                                          chain_from_lowest_ungrouped,
                                          chain_from_highest_ungrouped,
                                          chain_from_lowest,
                                          alpha_chain_from_lowest_ungrouped};

std::vector<std::filesystem::path> valid_suite_files() {
    std::vector<std::filesystem::path> files;
    for (const auto& path : test::corpus_files("pngsuite", ".png"))
        if (path.filename().string()[0] != 'x') files.push_back(path);
    return files;
}

// The CI share: every file with every strategy (default preset), every
// preset with a cheap strategy, and an interlaced and a stored encoding.
TEST(PngRoundTrip, PngSuiteEveryStrategyAndPreset) {
    const auto files = valid_suite_files();
    ASSERT_GT(files.size(), 100u);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        Image image;
        ASSERT_TRUE(decode_file(path, &image));
        for (unsigned strategy = 0; strategy <= 13; ++strategy)
            check_round_trip(image, strategy, translucent_first, 0);
        for (PalettePreset preset : preset_table) check_round_trip(image, 8, preset, 0);
        check_round_trip(image, 7, chain_from_lowest_ungrouped, 1);
        check_round_trip(image, 2, chain_from_lowest, 0, 0);
    }
}

// The full cross product; run with TOLVAR_FULL_SWEEP=1 (and TOLVAR_GATHERED
// for the wider corpus).
TEST(PngRoundTrip, FullSweep) {
    const char* full = std::getenv("TOLVAR_FULL_SWEEP");
    if (!full || !*full) {
        GTEST_SKIP() << "set TOLVAR_FULL_SWEEP=1 to run it; "
                     << test::gathered_skip_message("its wider part");
    }
    auto files = valid_suite_files();
    for (const auto& path : test::gathered_files("png")) files.push_back(path);
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        Image image;
        if (!decode_file(path, &image)) continue;
        const uint64_t pixels = uint64_t{image.w} * image.h;
        if (pixels > 300000) continue;
        std::printf("sweep: %s\n", path.filename().c_str());
        std::fflush(stdout);
        for (unsigned strategy = 0; strategy <= 13; ++strategy) {
            // The running-stream strategies cost seconds per encode on larger
            // images; there the palette presets are covered by the others.
            const bool slow = strategy >= 10 && strategy <= 12 && pixels > 65536;
            for (PalettePreset preset : preset_table)
                for (unsigned interlace = 0; interlace <= 1; ++interlace)
                    if (!slow || (preset == translucent_first && interlace == 0))
                        check_round_trip(image, strategy, preset, interlace);
        }
    }
}

}  // namespace
}  // namespace tolvar
