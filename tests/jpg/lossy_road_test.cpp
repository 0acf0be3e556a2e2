// The lossy JPEG road, run through the engine over real and synthetic
// files: a default run shrinks the orientation set into files that decode
// and look like their sources; the quality and subsampling rules show in the
// written files' tables and sampling; "-rotate" turns the pixels and drops
// the Exif segment; a result that is not smaller leaves the input as it was.
// The preview runs are tested with the PNG side's in tests/preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <optional>

#include "core/jpg/lossy/encode_lossy_jpeg.h"
#include "core/jpg/plan_jpeg.h"
#include "core/jpg/read/jpeglib_include.h"
#include "core/jpg/read/probe_jpeg.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

using QuantTable = std::array<unsigned, 64>;  // natural order

// RGB pixels of a test image: flat areas with a soft gradient band, so that
// most neighbour pairs are equal (a calm image) yet the file is not trivial.
Bytes calm_pixels(unsigned width, unsigned height) {
    Bytes pixels(size_t{width} * height * 3);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t{y} * width + x) * 3];
            const bool band = y >= height / 2 && y < height / 2 + height / 8;
            p[0] = band ? static_cast<uint8_t>(x * 255 / width) : (x < width / 2 ? 40 : 200);
            p[1] = band ? static_cast<uint8_t>(y * 7 % 256) : 120;
            p[2] = band ? static_cast<uint8_t>((x ^ y) & 0xFF) : (y < height / 4 ? 30 : 90);
        }
    return pixels;
}

// Encodes RGB pixels with the library at `quality` and luma sampling
// samp x samp, with a JFIF segment as cjpeg writes.
Bytes encode_rgb(const Bytes& pixels, unsigned width, unsigned height, int quality, int samp) {
    SyntheticJpeg spec;
    spec.width = width;
    spec.height = height;
    spec.quality = quality;
    spec.h_samp = samp;
    spec.v_samp = samp;
    spec.write_jfif = true;
    spec.pixels = pixels;
    return make_jpeg(spec);
}

// The library's own luma table at `quality` (natural order).
QuantTable ijg_luma_table(int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr mgr;
    c.err = jpeg_std_error(&mgr);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    QuantTable table{};
    for (int i = 0; i < 64; ++i) table[i] = c.quant_tbl_ptrs[0]->quantval[i];
    jpeg_destroy_compress(&c);
    return table;
}

// The written luma table is the IJG table at `quality`, reshaped by the
// encoder: the DC step kept; every AC step at most its IJG value or the
// geometric mean of the IJG AC steps, whichever is larger (the encoder
// pulls steps towards that mean and otherwise only refines them).
void expect_encoded_at(const Bytes& file, int quality) {
    const JpegTables got = read_jpeg_tables(file);
    ASSERT_TRUE(got.ok);
    const QuantTable want = ijg_luma_table(quality);
    EXPECT_EQ(got.luma[0], want[0]) << "DC step of quality " << quality;
    double log_sum = 0.0;
    for (int i = 1; i < 64; ++i) log_sum += std::log(static_cast<double>(want[i]));
    const double geometric_mean = std::exp(log_sum / 63.0);
    for (int i = 1; i < 64; ++i) {
        EXPECT_LE(got.luma[i], std::max<double>(want[i], std::ceil(geometric_mean))) << "AC step " << i;
        EXPECT_GE(got.luma[i], 1u);
    }
}

// Mean SSIM of the luma (or first channel) over 8 x 8 windows.
double mean_ssim(const Decoded& a, const Decoded& b) {
    constexpr double c1 = 6.5025, c2 = 58.5225;  // (0.01 * 255)^2, (0.03 * 255)^2
    double total = 0;
    int windows = 0;
    for (unsigned y = 0; y + 8 <= a.height; y += 8)
        for (unsigned x = 0; x + 8 <= a.width; x += 8) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (unsigned j = 0; j < 8; ++j)
                for (unsigned i = 0; i < 8; ++i) {
                    const size_t k = (size_t{y + j} * a.width + x + i);
                    const double va = a.pixels[k * a.components], vb = b.pixels[k * b.components];
                    sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
                }
            const double n = 64, ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    return windows ? total / windows : 0;
}

class LossyRoad : public ::testing::Test {
protected:
    static int run_quiet(std::vector<std::string> options) {
        options.insert(options.begin(), "-quiet");
        return run_core(options);
    }

    fs::path put(const std::string& name, const Bytes& bytes) {
        const fs::path path = dir / name;
        write_file(path, bytes);
        return path;
    }

    // No scratch file of the road is left behind in the application folder.
    void expect_no_scratch_left() {
        for (const auto& entry : fs::directory_iterator(app_data.path()))
            EXPECT_EQ(entry.path().filename().string().find("lossy-rotation"), std::string::npos)
                << entry.path();
    }

    AppDataFolder app_data;
    ScratchDir dir;
};

TEST_F(LossyRoad, ADefaultRunShrinksTheOrientationSetIntoFilesThatDecode) {
    std::vector<std::pair<fs::path, Bytes>> before;
    uint64_t total_before = 0, total_after = 0;
    for (const fs::path& f : corpus_files("orientation", ".jpg")) {
        before.emplace_back(put(f.filename().string(), read_file(f)), read_file(f));
        total_before += before.back().second.size();
    }
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(run_quiet({dir.path().string()}), 0);
    for (const auto& [path, original] : before) {
        SCOPED_TRACE(path.filename().string());
        const Bytes after = read_file(path);
        total_after += after.size();
        EXPECT_LT(after.size(), original.size());
        const Decoded want = decode_jpeg(original), got = decode_jpeg(after);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        if (got.components == want.components) {
            EXPECT_GT(mean_ssim(want, got), 0.9);
        }
    }
    std::cout << "[ figures ] orientation set: " << total_before << " -> " << total_after << " bytes, "
              << (total_before - total_after) << " saved\n";
    EXPECT_LT(total_after, total_before);
    expect_no_scratch_left();
}

TEST_F(LossyRoad, AnExplicitQualityOf100IsEncodedAt99) {
    const unsigned w = 256, h = 192;
    const Bytes source = encode_rgb(calm_pixels(w, h), w, h, 100, 1);
    const fs::path path = put("q100.jpg", source);
    EXPECT_EQ(run_quiet({"-q=100", path.string()}), 0);
    const Bytes after = read_file(path);
    ASSERT_LT(after.size(), source.size());
    expect_encoded_at(after, 99);
}

TEST_F(LossyRoad, AnExplicitQualityOf50BecomesTheCalmFloorOf80) {
    const unsigned w = 256, h = 192;
    const Bytes source = encode_rgb(calm_pixels(w, h), w, h, 95, 1);
    const fs::path path = put("q50.jpg", source);
    EXPECT_EQ(run_quiet({"-q=50", path.string()}), 0);
    const Bytes after = read_file(path);
    ASSERT_LT(after.size(), source.size());
    expect_encoded_at(after, 80);
}

TEST_F(LossyRoad, ASubsampledSourceStaysSubsampledEvenWhenGray) {
    SyntheticJpeg synthetic;
    synthetic.width = 256;
    synthetic.height = 192;
    synthetic.quality = 98;
    synthetic.gray_pixels = true;  // would be grayscale without the 4:2:0 rule
    const Bytes source = make_jpeg(synthetic);
    const fs::path path = put("gray420.jpg", source);
    EXPECT_EQ(run_quiet({path.string()}), 0);
    const Bytes after = read_file(path);
    ASSERT_LT(after.size(), source.size());
    const JpegTables got = read_jpeg_tables(after);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.components, 3);
    EXPECT_EQ(got.luma_h, 2);
    EXPECT_EQ(got.luma_v, 2);
}

bool has_marker(const Bytes& file, uint8_t marker) {
    for (const Segment& s : list_segments(file))
        if (s.marker == marker) return true;
    return false;
}

TEST_F(LossyRoad, TheLossyResultIsFinalAtLevel1AndTranscodedProgressivelyAtLevel2) {
    // Large and textured enough for progressive scans to pay off.
    SyntheticJpeg synthetic;
    synthetic.width = 640;
    synthetic.height = 480;
    synthetic.quality = 98;
    const unsigned w = synthetic.width;
    const Bytes source = make_jpeg(synthetic);
    for (const char* level : {"-jpg-s1", "-jpg-s2"}) {
        SCOPED_TRACE(level);
        const fs::path path = put("level.jpg", source);
        EXPECT_EQ(run_quiet({level, path.string()}), 0);
        const Bytes after = read_file(path);
        ASSERT_LT(after.size(), source.size());
        const Decoded got = decode_jpeg(after);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.width, w);
        constexpr uint8_t baseline = 0xC0, progressive = 0xC2;
        EXPECT_EQ(has_marker(after, progressive), std::string(level) == "-jpg-s2");
        EXPECT_EQ(has_marker(after, baseline), std::string(level) == "-jpg-s1");
    }
}

TEST_F(LossyRoad, RotatingOrientation6TurnsTheImageAndDropsExif) {
    SyntheticJpeg synthetic;  // landscape, with partial edge blocks both ways
    synthetic.width = 200;
    synthetic.height = 152;
    synthetic.quality = 98;
    synthetic.h_samp = 1;
    synthetic.v_samp = 1;
    synthetic.segments.emplace_back(0xE1, exif_with_orientation(6));
    const Bytes original = make_jpeg(synthetic);
    const fs::path path = put("rotate.jpg", original);
    EXPECT_EQ(run_quiet({"-rotate", path.string()}), 0);
    const Bytes after = read_file(path);
    ASSERT_NE(after, original);
    const Decoded want = decode_jpeg(original), got = decode_jpeg(after);
    ASSERT_TRUE(got.ok);
    // Partial edge blocks may be trimmed by the lossless pre-pass.
    EXPECT_LE(got.width, want.height);
    EXPECT_GT(got.width + 16, want.height);
    EXPECT_LE(got.height, want.width);
    EXPECT_GT(got.height + 16, want.width);
    for (const Segment& s : app_segments(after))
        EXPECT_FALSE(s.marker == 0xE1 && s.payload.size() >= 4 &&
                     std::equal(s.payload.begin(), s.payload.begin() + 4, "Exif"));
    expect_no_scratch_left();
}

TEST_F(LossyRoad, AResultThatIsNotSmallerLeavesTheFileAsItWas) {
    const unsigned w = 128, h = 96;
    const Bytes source = encode_rgb(calm_pixels(w, h), w, h, 60, 2);
    const fs::path path = put("small.jpg", source);
    JobOptions job_asked = lossless_options(0);
    job_asked.png_mode = PngMode::automatic;
    job_asked.quality = 99;  // re-encoded far finer than the source: larger
    job_asked.quality_unset = 0;
    ImageJob job = sized_job(static_cast<uint32_t>(source.size()), job_asked);
    take_file_stamp(path, &job);
    const std::optional<JpegProbe> probe = probe_jpeg(path, job.options, &job);
    ASSERT_TRUE(probe.has_value());
    const JpegPlan plan = plan_jpeg(*probe, job.options, &job);
    EXPECT_EQ(encode_lossy_jpeg(path, plan, &job).file.status, 0);
    EXPECT_GE(job.best_size, source.size());
    EXPECT_EQ(read_file(path), source);
}

}  // namespace
}  // namespace tolvar::test
