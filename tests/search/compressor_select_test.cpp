// Choosing the DEFLATE back end: the settings and job fields it writes, and
// files encoded through each back end.
#include "core/codec/search/compressor_select.h"

#include <gtest/gtest.h>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "core/codec/deflate/deflate_backends.h"
#include "core/codec/png_encode.h"

namespace tolvar {
namespace {

// Appends RGBA rows from top to bottom. Red wraps past 255 (x = 37 gives 259, stored as 3), while
// alpha falls by one per column from 255, so at width 48 it stays at 208 or above and no pixel is
// fully transparent.
std::vector<uint8_t> gradient(unsigned w, unsigned h) {
    std::vector<uint8_t> px;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            px.insert(px.end(), {uint8_t(x * 7), uint8_t(y * 3), uint8_t(x ^ y), uint8_t(255 - x)});
    return px;
}

// The number 77 has to land both in the settings the encoder reads and in the job's own record, so
// the two agree after one call.
TEST(CompressorSelect, FastCompressorFields) {
    State state;
    ImageJob job;
    select_fast_compressor(deflate::FastCompressor::literals_only, state, &job);
    EXPECT_EQ(state.settings.deflate_callback, &fast_deflate);
    EXPECT_EQ(state.settings.compressor.fast_level, 77);
    EXPECT_EQ(job.fast_level, 77);
}

// The thread count is an input here: it is set on the job before the call and must be copied into
// the settings, while level and iterations go from the arguments to both places.
TEST(CompressorSelect, OptimalCompressorFields) {
    State state;
    ImageJob job;
    job.optimal_threads = 3;
    job.pixel_count = 100;
    select_optimal_compressor(2, 15, state, &job);
    EXPECT_EQ(state.settings.deflate_callback, &optimal_deflate);
    EXPECT_EQ(state.settings.compressor.optimal_level, 2);
    EXPECT_EQ(state.settings.compressor.optimal_iterations, 15);
    EXPECT_EQ(state.settings.compressor.optimal_threads, 3);
    EXPECT_EQ(job.optimal_level, 2);
    EXPECT_EQ(job.optimal_iterations, 15);
}

TEST(CompressorSelect, EncodedThroughEachBackEnd) {
    const auto px = gradient(48, 40);
    for (int backend = 0; backend < 3; ++backend) {
        SCOPED_TRACE(backend);
        State state;
        ImageJob job;
        job.optimal_threads = 2;
        job.pixel_count = 48 * 40;
        if (backend == 0) select_fast_compressor(deflate::FastCompressor::lazy_depth40, state, &job);
        if (backend == 1) select_fast_compressor(deflate::FastCompressor::literals_only, state, &job);
        if (backend == 2) select_optimal_compressor(5, 2, state, &job);
        std::vector<uint8_t> png;
        ASSERT_EQ(encode_png_bytes(png, px, 48, 40, state, PaletteOrder{}), 0u);
        const auto idat = test::chunk_data(png, "IDAT");
        // The zlib header must be the same whichever back end ran. 0x78DA is 30938, or 31 * 998,
        // which meets the format's rule that the two bytes divide by 31.
        EXPECT_EQ(idat[0], 0x78);
        EXPECT_EQ(idat[1], 0xDA);
        const test::ReferenceImage ref = test::libpng_decode_rgba(png);
        ASSERT_TRUE(ref.ok);
        EXPECT_EQ(ref.rgba, px);
    }
}

}  // namespace
}  // namespace tolvar
