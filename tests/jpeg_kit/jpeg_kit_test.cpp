// The JPEG encoder kit: its output is read by libjpeg-turbo and djpeg
// without complaint, its tables are the IJG ones where no tuning applies
// (cjpeg's tables are the oracle), its metadata segments are byte-exact,
// and its quality on a real photo stays above a floor.
#include "core/jpg/encoder_kit/jpeg_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "jpeg_kit/kit_test_decoder.h"
#include "jpeg_kit/luma_ssim.h"
#include "support/test_support.h"

namespace tolvar::test {
namespace {

// The rgb bytes are interleaved and rows follow each other without padding, so a row is width * 3
// bytes. A default Image with empty rgb is how real_photo reports that it found nothing.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Writes `image` as a binary PPM, the input cjpeg reads; returns its path.
std::string write_ppm(const std::filesystem::path& path, const Image& image) {
    // The maximum of 255 makes every sample one byte, and the single newline after it ends the
    // header, so the rgb bytes can follow unchanged.
    std::string ppm = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    ppm.append(image.rgb.begin(), image.rgb.end());
    write_file(path, ppm);
    return path.string();
}

// Smooth colour ramps with a little texture: every channel differs, so a
// swapped or misplaced component shows in the decoded colours.
Image synthetic(int width, int height, bool gray = false) {
    Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgb[(static_cast<size_t>(y) * width + x) * 3];
            // Ranges from -4 to 4; for example x = 1, y = 0 gives 7 % 9 - 4 = 3.
            const int texture = ((x * 7 + y * 13) % 9) - 4;
            // The divisor is at least 1 so that images one pixel wide do not divide by zero. Red
            // climbs from 40 to 220 across the width and green falls from 200 to 50 down the
            // height, before texture.
            p[0] = static_cast<uint8_t>(std::clamp(40 + 180 * x / std::max(1, width - 1) + texture, 0, 255));
            p[1] =
                static_cast<uint8_t>(std::clamp(200 - 150 * y / std::max(1, height - 1) + texture, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(90 + (x + y) % 64 + texture, 0, 255));
            if (gray) p[1] = p[2] = p[0];
        }
    return image;
}

// Passes tightly packed rows to the encoder. The status check is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value; a failed encode is recorded and the
// caller still gets whatever out holds.
std::vector<uint8_t> encode(const Image& image, const JpegKitParams& params) {
    std::vector<uint8_t> out;
    const JpegKitStatus status = encode_jpeg_kit(image.rgb.data(), image.width, image.height,
                                                 static_cast<size_t>(image.width) * 3, params, &out);
    EXPECT_EQ(status, JpegKitStatus::ok);
    return out;
}

double mean_abs_error(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0.0;
    // The bytes are promoted to int before the subtraction, so 3 - 5 is -2 and counts as 2 instead
    // of wrapping. Requires b to be at least as long as a, and a not to be empty.
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

bool djpeg_reads_cleanly(const std::vector<uint8_t>& jpeg) {
    ScratchDir dir;
    write_file(dir / "kit.jpg", jpeg);
    // djpeg exits with 2 when the library warned, 1 on an error.
    return run_program(
               {"/usr/bin/djpeg", "-outfile", (dir / "out.ppm").string(), (dir / "kit.jpg").string()}) == 0;
}

struct ShapeCase {
    JpegKitSubsampling mode;
    int width;
    int height;
};

class KitShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(KitShapes, DecodesCleanlyWithTheChosenLayout) {
    const ShapeCase c = GetParam();
    const bool gray = c.mode == JpegKitSubsampling::gray;
    const Image image = synthetic(c.width, c.height, gray);
    JpegKitParams params;
    params.subsampling = c.mode;
    params.quality = 90;
    const std::vector<uint8_t> jpeg = encode(image, params);
    const KitDecoded d = decode_for_kit_test(jpeg);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.components, gray ? 1 : 3);
    // Factors are relative to the chroma's 1x1, so 2 means one chroma sample per 2x2 pixels. In
    // gray mode the loop below does not run, as there is only one component.
    const int luma_factor = c.mode == JpegKitSubsampling::yuv420 ? 2 : 1;
    EXPECT_EQ(d.h_samp[0], luma_factor);
    EXPECT_EQ(d.v_samp[0], luma_factor);
    for (int comp = 1; comp < d.components; ++comp) {
        EXPECT_EQ(d.h_samp[comp], 1);
        EXPECT_EQ(d.v_samp[comp], 1);
    }
    // Colours survive: chroma at half resolution costs some accuracy on
    // tiny images, never a swapped channel (tens of levels).
    EXPECT_LT(mean_abs_error(image.rgb, d.rgb), c.mode == JpegKitSubsampling::yuv420 ? 8.0 : 4.0);
    EXPECT_TRUE(djpeg_reads_cleanly(jpeg));
    // No JFIF or Adobe segment of the kit's own.
    EXPECT_TRUE(leading_segments(jpeg).empty());
}

// Sizes are picked around the 8x8 blocks and the 16x16 units of 4:2:0. 17x16 spills a single
// column into a second unit, 97x61 needs 7 by 4 units with partly filled edges, and 1x1 is nearly
// all padding.
INSTANTIATE_TEST_SUITE_P(
    Modes, KitShapes,
    ::testing::Values(
        ShapeCase{JpegKitSubsampling::yuv420, 1, 1}, ShapeCase{JpegKitSubsampling::yuv420, 7, 9},
        ShapeCase{JpegKitSubsampling::yuv420, 17, 16}, ShapeCase{JpegKitSubsampling::yuv420, 97, 61},
        ShapeCase{JpegKitSubsampling::yuv444, 1, 1}, ShapeCase{JpegKitSubsampling::yuv444, 7, 9},
        ShapeCase{JpegKitSubsampling::yuv444, 17, 16}, ShapeCase{JpegKitSubsampling::yuv444, 97, 61},
        ShapeCase{JpegKitSubsampling::gray, 1, 1}, ShapeCase{JpegKitSubsampling::gray, 7, 9},
        ShapeCase{JpegKitSubsampling::gray, 17, 16}, ShapeCase{JpegKitSubsampling::gray, 97, 61}),
    [](const auto& info) {
        const ShapeCase& c = info.param;
        const char* mode = c.mode == JpegKitSubsampling::yuv420   ? "yuv420"
                           : c.mode == JpegKitSubsampling::yuv444 ? "yuv444"
                                                                  : "gray";
        // The brackets make a std::string first; mode + "_" alone would add two char pointers and
        // not compile. A result such as yuv420_97x61 keeps to the letters, digits and underscores
        // that gtest allows in names.
        return mode + ("_" + std::to_string(c.width)) + "x" + std::to_string(c.height);
    });

// With no tuning, the tables are the IJG scaling of the Annex K tables,
// exactly as `cjpeg -quality Q -baseline` writes them.
TEST(JpegKit, TablesWithoutTuningEqualCjpegs) {
    const Image image = synthetic(32, 32);
    ScratchDir dir;
    const std::string input = write_ppm(dir / "in.ppm", image);
    // The IJG scale is 5000 / Q percent below 50 and 200 - 2Q from there on, so the list covers
    // both branches. Quality 10 gives 500 %, 75 gives 50 %, and 100 gives 0 %, where each step is
    // raised to the minimum of 1.
    for (int quality : {1, 10, 37, 50, 75, 90, 95, 99, 100}) {
        SCOPED_TRACE(quality);
        const std::string oracle_path = (dir / "cjpeg.jpg").string();
        // The -baseline option limits steps to 255, which matters at low quality: at quality 1 the
        // scale is 5000 %, and a base step of 16 would otherwise become 800.
        ASSERT_EQ(run_program({"/usr/bin/cjpeg", "-quality", std::to_string(quality), "-baseline", "-outfile",
                               oracle_path, input}),
                  0);
        const KitDecoded oracle = decode_for_kit_test(read_file(oracle_path));
        for (bool trellis : {false, true}) {
            JpegKitParams params;
            params.quality = quality;
            params.adaptive_quantization = false;
            params.trellis = trellis;  // the trellis chooses levels, never steps
            const KitDecoded ours = decode_for_kit_test(encode(image, params));
            // Both decodes must succeed before the tables are compared, otherwise two sets of
            // unfilled tables could match and prove nothing.
            ASSERT_TRUE(ours.ok && oracle.ok);
            EXPECT_EQ(ours.tables, oracle.tables);
        }
    }
}

// Colour bars 5 pixels wide, so most bar edges fall inside a
// 2x2 chroma square: where 4:2:0 loses most.
Image colour_bars(int width, int height) {
    // The pattern shifts by one colour every 9 rows, so there are horizontal edges too. The edge
    // at x = 5 splits the chroma pair of pixels 4 and 5, and the one at y = 9 splits rows 8 and 9.
    constexpr uint8_t bars[4][3] = {{170, 90, 90}, {90, 160, 100}, {100, 100, 170}, {170, 160, 90}};
    Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy_n(bars[(x / 5 + y / 9) % 4], 3, &image.rgb[(static_cast<size_t>(y) * width + x) * 3]);
    return image;
}

// With the IJG tables and plain rounding on both sides, the kit's 4:2:0
// differs from cjpeg's only in how the chroma is halved: refined for the
// decoder's interpolation, the colours come back closer.
TEST(JpegKit, HalvedChromaComesBackCloserThanCjpegs) {
    const Image image = colour_bars(64, 48);
    ScratchDir dir;
    const std::string input = write_ppm(dir / "in.ppm", image);
    const std::string oracle_path = (dir / "cjpeg.jpg").string();
    // The sampling is spelled out for cjpeg so that the oracle's layout does not hang on its
    // defaults.
    ASSERT_EQ(
        run_program({"/usr/bin/cjpeg", "-quality", "95", "-sample", "2x2", "-outfile", oracle_path, input}),
        0);
    const KitDecoded oracle = decode_for_kit_test(read_file(oracle_path));
    JpegKitParams params;
    params.quality = 95;
    params.adaptive_quantization = false;
    params.adaptive_bias = false;
    params.trellis = false;
    const KitDecoded ours = decode_for_kit_test(encode(image, params));
    ASSERT_TRUE(ours.ok && oracle.ok);
    // The parameters above leave subsampling at the kit's default. Matching factors show that this
    // is the same layout as cjpeg's; with different ones the error comparison would measure the
    // layout, not the halving.
    ASSERT_EQ(ours.h_samp, oracle.h_samp);
    // Demands an error at least 4 % smaller: if cjpeg's mean error were 5.0 levels, the kit's
    // would have to be below 4.8.
    EXPECT_LT(mean_abs_error(ours.rgb, image.rgb), 0.96 * mean_abs_error(oracle.rgb, image.rgb));
}

TEST(JpegKit, FractionalQualityLiesBetweenItsNeighbours) {
    const Image image = synthetic(16, 16);
    JpegKitParams params;
    params.adaptive_quantization = false;
    params.quality = 87.5;  // scale factor 25 %: between q 87 (26 %) and q 88 (24 %)
    const KitDecoded d = decode_for_kit_test(encode(image, params));
    ASSERT_TRUE(d.ok);
    // The first step is 4 at 24, 25 and 26 % alike, so it cannot tell a rounded quality from a
    // fractional one. The last step can: it is 26 at quality 87, 25 here and 24 at quality 88.
    EXPECT_EQ(d.tables[0][0], 4);    // floor((16 * 25 + 50) / 100)
    EXPECT_EQ(d.tables[0][63], 25);  // floor((99 * 25 + 50) / 100)
}

// A real photo, decoded at half size to keep the test quick.
Image real_photo() {
    std::vector<std::filesystem::path> files = gathered_files("jpg");
    // Searching backwards from position 0 can match only at the start of the name, so this keeps
    // just the files whose names begin with photo_. The orientation corpus is the fallback, and an
    // empty image makes the callers skip.
    std::erase_if(files, [](const auto& p) { return p.filename().string().rfind("photo_", 0) != 0; });
    if (files.empty()) files = corpus_files("orientation", ".jpg");
    if (files.empty()) return {};
    const KitDecoded d = decode_for_kit_test(read_file(files.front()), 2);
    return {d.width, d.height, d.rgb};
}

struct FloorCase {
    double quality;
    double min_ssim;
};

class KitQualityFloor : public ::testing::TestWithParam<FloorCase> {};

// A regression guard, not a benchmark: floors sit a little below what the
// kit reaches on the orientation photos at each quality.
TEST_P(KitQualityFloor, ReencodeOfAPhotoKeepsItsStructure) {
    const Image photo = real_photo();
    if (photo.rgb.empty()) GTEST_SKIP() << "no photo in the corpus";
    JpegKitParams params;
    // Everything but the quality stays at its default, so the floors guard the kit's default
    // tuning as a whole.
    params.quality = GetParam().quality;
    const KitDecoded d = decode_for_kit_test(encode(photo, params));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_GT(luma_ssim(photo.rgb, d.rgb, photo.width, photo.height), GetParam().min_ssim);
}

INSTANTIATE_TEST_SUITE_P(Qualities, KitQualityFloor,
                         ::testing::Values(FloorCase{50, 0.88}, FloorCase{80, 0.93}, FloorCase{90, 0.955},
                                           FloorCase{95, 0.975}),
                         [](const auto& info) {
                             // The cast drops the decimal point, which gtest does not accept in a
                             // name. Two cases that share the same whole part would get the same
                             // name, so their qualities must differ in it.
                             return "q" + std::to_string(static_cast<int>(info.param.quality));
                         });

TEST(JpegKit, TrellisMakesSmallerFilesAtEqualQuality) {
    const Image photo = real_photo();
    if (photo.rgb.empty()) GTEST_SKIP() << "no photo in the corpus";
    for (double quality : {80.0, 92.0}) {
        JpegKitParams params;
        params.quality = quality;
        params.adaptive_bias = false;  // against plain rounding, not the dead zone
        // This encode relies on the trellis being on by default. Only that flag changes before the
        // second encode, so the size difference comes from it alone.
        const size_t with_trellis = encode(photo, params).size();
        params.trellis = false;
        const size_t without = encode(photo, params).size();
        // The saving must exceed 3 %: a file of 100000 bytes without the trellis has to shrink
        // below 97000 with it.
        EXPECT_LT(with_trellis, without * 0.97) << quality;
    }
}

TEST(JpegKit, StandardHuffmanTablesWhenOptimizationIsOff) {
    const Image photo = synthetic(64, 48);
    JpegKitParams params;
    // Relies on optimized Huffman tables being the default. The image is synthetic, so this test
    // needs no corpus and is not skipped.
    const size_t optimized = encode(photo, params).size();
    params.optimize_huffman = false;
    const std::vector<uint8_t> standard = encode(photo, params);
    const KitDecoded d = decode_for_kit_test(standard);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_GT(standard.size(), optimized);
}

// Multiplying by 31 runs through all 256 byte values before repeating, and i >> 8 shifts each
// further run of 256 by one. With seed 4, byte 0 is 4 and byte 256 is 5, so a block moved by 256
// bytes does not compare equal.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return bytes;
}

std::vector<uint8_t> with_prefix(const std::string& prefix, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> out(prefix.begin(), prefix.end());
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

TEST(JpegKit, MetadataSegmentsAreWrittenInOrderAndByteExact) {
    JpegKitParams params;
    // The markers are deliberately out of numeric order, 0xEE before 0xE3, so the checks below
    // show that raw segments keep the order in which they were added.
    params.metadata.raw.push_back({0xEE, pattern(12, 1)});
    params.metadata.raw.push_back({0xE3, pattern(300, 2)});
    params.metadata.exif = pattern(5000, 3);
    // A segment's length field reaches 65535 and counts its own 2 bytes, which leaves 65533 for
    // the payload. The 14-byte ICC header takes the rest, giving 65519 profile bytes per chunk.
    params.metadata.icc = pattern(150000, 4);  // three chunks: 65519 + 65519 + 18962
    params.metadata.xmp = pattern(800, 5);
    const std::vector<uint8_t> jpeg = encode(synthetic(24, 24), params);
    const std::vector<KitSegment> s = leading_segments(jpeg);
    // Two raw segments, one Exif, three ICC chunks and one XMP. This is an ASSERT because the
    // lines below index up to s[6].
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0].marker, 0xEE);
    EXPECT_EQ(s[0].payload, params.metadata.raw[0].payload);
    EXPECT_EQ(s[1].marker, 0xE3);
    EXPECT_EQ(s[1].payload, params.metadata.raw[1].payload);
    EXPECT_EQ(s[2].marker, 0xE1);
    // The explicit length keeps the two zero bytes; building the string from the literal alone
    // would stop after Exif.
    EXPECT_EQ(s[2].payload, with_prefix(std::string("Exif\0\0", 6), params.metadata.exif));
    std::vector<uint8_t> icc;
    for (int chunk = 0; chunk < 3; ++chunk) {
        const KitSegment& c = s[3 + chunk];
        EXPECT_EQ(c.marker, 0xE2);
        ASSERT_GT(c.payload.size(), 14u);
        EXPECT_EQ(std::string(c.payload.begin(), c.payload.begin() + 12), std::string("ICC_PROFILE\0", 12));
        // Byte 12 holds the chunk's number, counted from 1, and byte 13 the total number of
        // chunks. Joining the chunks in file order must therefore give back the whole profile.
        EXPECT_EQ(c.payload[12], chunk + 1);
        EXPECT_EQ(c.payload[13], 3);
        EXPECT_LE(c.payload.size() - 14, 65519u);
        icc.insert(icc.end(), c.payload.begin() + 14, c.payload.end());
    }
    EXPECT_EQ(icc, params.metadata.icc);
    EXPECT_EQ(s[6].marker, 0xE1);
    EXPECT_EQ(s[6].payload,
              with_prefix(std::string("http://ns.adobe.com/xap/1.0/\0", 29), params.metadata.xmp));
    const KitDecoded d = decode_for_kit_test(jpeg);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    // Here libjpeg reassembles the profile itself, a check independent of the loop above.
    EXPECT_EQ(d.icc, params.metadata.icc);
    EXPECT_TRUE(djpeg_reads_cleanly(jpeg));

    // The same parameters are encoded again, so a raw, Exif, ICC or XMP entry surviving the reset
    // would show up as a leading segment.
    params.reset_metadata();
    EXPECT_TRUE(leading_segments(encode(synthetic(24, 24), params)).empty());
}

TEST(JpegKit, MetadataTooLargeForItsSegmentFails) {
    const Image image = synthetic(8, 8);
    std::vector<JpegKitMetadata> cases(4);
    // Each case is one byte over its limit. Exif fits 65533 - 6 = 65527 bytes after its identifier
    // and XMP 65533 - 29 = 65504. ICC is bounded by its one-byte chunk count, 255 chunks of 65519,
    // and a raw payload by 65533.
    cases[0].exif = pattern(65533 - 6 + 1, 1);
    cases[1].xmp = pattern(65533 - 29 + 1, 2);
    cases[2].icc = pattern(65519 * 255 + 1, 3);
    cases[3].raw.push_back({0xE5, pattern(65534, 4)});
    for (size_t i = 0; i < cases.size(); ++i) {
        JpegKitParams params;
        params.metadata = cases[i];
        // The vector starts non-empty so that the check below proves a failed encode clears it
        // rather than merely leaving it alone.
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(encode_jpeg_kit(image.rgb.data(), 8, 8, 24, params, &out),
                  JpegKitStatus::metadata_too_large)
            << i;
        EXPECT_TRUE(out.empty());
    }
    // The counterpart with Exif and XMP exactly at their limits, which must still encode; an
    // off-by-one in the size check would fail here.
    JpegKitParams fits;
    fits.metadata.exif = pattern(65533 - 6, 1);
    fits.metadata.xmp = pattern(65533 - 29, 2);
    const std::vector<uint8_t> jpeg = encode(image, fits);
    EXPECT_TRUE(decode_for_kit_test(jpeg).ok);
}

TEST(JpegKit, RawSegmentsParseFromWholeSegmentBytes) {
    JpegKitMetadata metadata;
    // The length counts its own two bytes but not the marker. So 00 04 announces the two payload
    // bytes 'A' and 'd', and 00 02 is a valid segment with an empty payload.
    const std::vector<uint8_t> two = {0xFF, 0xEE, 0x00, 0x04, 'A', 'd', 0xFF, 0xE4, 0x00, 0x02};
    ASSERT_TRUE(metadata.add_raw_segments(two.data(), two.size()));
    ASSERT_EQ(metadata.raw.size(), 2u);
    EXPECT_EQ(metadata.raw[0].marker, 0xEE);
    EXPECT_EQ(metadata.raw[0].payload, (std::vector<uint8_t>{'A', 'd'}));
    EXPECT_TRUE(metadata.raw[1].payload.empty());
    const std::vector<std::vector<uint8_t>> bad = {
        {0xFF, 0xEE, 0x00, 0x05, 'A', 'd'},  // length past the end
        {0xFF, 0xDB, 0x00, 0x02},            // not an APPn marker
        {0xFF, 0xEE, 0x00},                  // cut header
        {0x00, 0xEE, 0x00, 0x02},            // no 0xFF
    };
    for (const auto& bytes : bad) {
        EXPECT_FALSE(metadata.add_raw_segments(bytes.data(), bytes.size()));
        // Still the two segments from the first call: refused input must add nothing to the list.
        EXPECT_EQ(metadata.raw.size(), 2u);
    }
}

TEST(JpegKit, RefusesBadArgumentsAndOversizeImages) {
    const Image image = synthetic(8, 8);
    std::vector<uint8_t> out;
    JpegKitParams params;
    EXPECT_EQ(encode_jpeg_kit(nullptr, 8, 8, 24, params, &out), JpegKitStatus::bad_arguments);
    EXPECT_EQ(encode_jpeg_kit(image.rgb.data(), 0, 8, 24, params, &out), JpegKitStatus::bad_arguments);
    EXPECT_EQ(encode_jpeg_kit(image.rgb.data(), 8, -1, 24, params, &out), JpegKitStatus::bad_arguments);
    // A row of 8 pixels needs 24 bytes, so a stride of 23 would make rows overlap.
    EXPECT_EQ(encode_jpeg_kit(image.rgb.data(), 8, 8, 23, params, &out), JpegKitStatus::bad_arguments);
    // The buffer holds only 8x8 pixels, so the size must be refused before any pixel is read. The
    // next call has sides that are each shorter than this width, but 400 million pixels together.
    EXPECT_EQ(encode_jpeg_kit(image.rgb.data(), 65501, 1, 65501 * 3, params, &out), JpegKitStatus::too_large);
    EXPECT_EQ(encode_jpeg_kit(image.rgb.data(), 20000, 20000, 60000, params, &out), JpegKitStatus::too_large);
    params.subsampling = static_cast<JpegKitSubsampling>(2);
    EXPECT_EQ(encode_jpeg_kit(image.rgb.data(), 8, 8, 24, params, &out), JpegKitStatus::bad_arguments);
    // Back to the defaults, so that each case has a single bad setting and its status can come
    // from nothing else.
    params = {};
    // NaN compares false with everything, so clamping to a range does not remove it and it has to
    // be refused explicitly.
    params.quality = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(encode_jpeg_kit(image.rgb.data(), 8, 8, 24, params, &out), JpegKitStatus::bad_arguments);
    params = {};
    params.max_memory_bytes = 1024;
    EXPECT_EQ(encode_jpeg_kit(image.rgb.data(), 8, 8, 24, params, &out), JpegKitStatus::out_of_memory);
    EXPECT_TRUE(out.empty());
    // Qualities outside 0..100 are clamped, as the IJG scale does.
    params = {};
    params.quality = 250;
    params.adaptive_quantization = false;
    const KitDecoded d = decode_for_kit_test(encode(image, params));
    ASSERT_TRUE(d.ok);
    // Quality 250 counts as 100, where the scale is 0 %: floor((16 * 0 + 50) / 100) is 0, and
    // steps are raised to at least 1.
    EXPECT_EQ(d.tables[0][0], 1);
}

TEST(JpegKit, MemoryEstimateGrowsWithTheImageAndItsChroma) {
    const size_t small = estimate_jpeg_kit_memory(100, 100, JpegKitSubsampling::yuv420);
    const size_t large = estimate_jpeg_kit_memory(4000, 3000, JpegKitSubsampling::yuv420);
    EXPECT_GT(large, small);
    // At full resolution there are 3 samples per pixel, against 1.5 for 4:2:0 and 1 for gray,
    // which gives the order checked here.
    EXPECT_GT(estimate_jpeg_kit_memory(4000, 3000, JpegKitSubsampling::yuv444), large);
    EXPECT_LT(estimate_jpeg_kit_memory(4000, 3000, JpegKitSubsampling::gray), large);
    // Coefficients alone: 4:2:0 holds 1.5 samples of 2 bytes per pixel.
    EXPECT_GE(large, size_t{4000} * 3000 * 3);
}

}  // namespace
}  // namespace tolvar::test
