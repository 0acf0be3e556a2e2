// The check a lossless result passes before it replaces a file: one read of
// the result, whose frame and coefficients must be exactly those of the
// source held in memory. Every level's own output passes; a result with
// other coefficients, other tables, another colour reading, damaged or cut
// data does not.
#include <gtest/gtest.h>

#include <functional>

#include "core/jpg/lossless/encode_jpeg_coefficients.h"
#include "core/jpg/lossless/same_jpeg_coefficients.h"
#include "core/jpg/read/jpeg_codec.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

// A source read as the transcode reads it.
struct ReadSource {
    JpegDecoder decoder;
    CoefficientSource source;
    explicit ReadSource(const Bytes& file) {
        source.decoder = nullptr;
        jvirt_barray_ptr* arrays = read_jpeg_coefficients(&decoder, file);
        if (arrays == nullptr) return;
        source.decoder = decoder.get();
        source.arrays = arrays;
    }
};

Bytes image(bool progressive, int quality = 85) {
    SyntheticJpeg spec;
    spec.width = 83;  // partial edge blocks and MCUs
    spec.height = 45;
    spec.progressive = progressive;
    spec.quality = quality;
    return make_jpeg(spec);
}

// The same file with an Adobe segment after SOI that says its three
// components are RGB, not YCbCr: same frame bytes, another colour reading.
Bytes read_as_rgb(const Bytes& file) {
    const Bytes adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0, 0, 0, 0, 0};
    Bytes out = file;
    out.insert(out.begin() + 2, adobe.begin(), adobe.end());
    return out;
}

TEST(LosslessResultCheck, EveryLevelsOutputPassesAndOnlyIt) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive source" : "baseline source");
        const Bytes original = image(progressive);
        ReadSource read(original);
        ASSERT_NE(read.source.decoder, nullptr);
        for (uint8_t level = 0; level <= 3; ++level) {
            Bytes out;
            ASSERT_TRUE(
                encode_at_jpeg_level(read.source, level, static_cast<uint32_t>(original.size()), &out));
            EXPECT_TRUE(holds_jpeg_coefficients(read.source, out)) << int(level);
        }
        Bytes level2;
        ASSERT_TRUE(encode_at_jpeg_level(read.source, 2, static_cast<uint32_t>(original.size()), &level2));
        struct Case {
            const char* name;
            std::function<Bytes()> make;
        };
        const Case cases[] = {
            {"other quantization tables", [&] { return image(progressive, 84); }},
            {"other image, same tables",
             [&] {
                 SyntheticJpeg spec;
                 spec.width = 83;
                 spec.height = 45;
                 spec.progressive = progressive;
                 spec.pixels.assign(size_t{83} * 45 * 3, 90);
                 return make_jpeg(spec);
             }},
            {"components read as RGB", [&] { return read_as_rgb(level2); }},
            {"cut short", [&] { return Bytes(level2.begin(), level2.begin() + level2.size() * 2 / 3); }},
            {"no end marker", [&] { return Bytes(level2.begin(), level2.end() - 2); }},
            {"damaged entropy data",
             [&] {
                 Bytes f = level2;
                 for (size_t i = f.size() - 200; i < f.size() - 150; ++i) f[i] = 0xFF;
                 return f;
             }},
            {"empty", [] { return Bytes{}; }},
        };
        ASSERT_TRUE(decode_jpeg(read_as_rgb(level2)).ok);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(holds_jpeg_coefficients(read.source, c.make()));
        }
    }
}

}  // namespace
}  // namespace tolvar::test
