// Probe facts, the quality estimate and the plan's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "core/job/status_codes.h"
#include "core/jpg/plan_jpeg.h"
#include "core/jpg/read/jpeg_quality_estimate.h"
#include "core/jpg/read/probe_jpeg.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// The facts the probe fills, and what it found for the road alone.
struct Probed {
    ImageJob job;
    std::optional<JpegProbe> found;
};

// Takes `job` by value, so the caller's copy stays unchanged and the filled one is returned. A
// test that needs special options passes a job built from them. Both sizes start at the file's
// length before the probe runs.
Probed probe(const Bytes& file, const ScratchDir& scratch, ImageJob job = {}) {
    const fs::path path = scratch / "probe.jpg";
    write_file(path, file);
    job.file_size = job.best_size = static_cast<uint32_t>(file.size());
    const std::optional<JpegProbe> found = probe_jpeg(path, job.options, &job);
    return {job, found};
}

TEST(QualityEstimate, RecoversTheSavedQuality) {
    // The values surround 50, where the usual libjpeg scaling changes its formula: 5000 / q below
    // it and 200 - 2q from it on. Quality 49 scales the base tables by 102 percent, 50 by 100 and
    // 75 by 50. The ends, 5 and 100, push entries towards their clamping limits.
    for (int q : {5, 20, 49, 50, 75, 85, 90, 95, 100}) {
        SyntheticJpeg spec;
        spec.width = spec.height = 16;
        spec.quality = q;
        const Bytes f = make_jpeg(spec);
        EXPECT_EQ(estimate_jpeg_quality(f.data(), f.size()), q);
    }
}

TEST(QualityEstimate, NoTableZeroReadsAsHundred) {
    // The length 0x43 is 67: two length bytes, one byte for precision and table id, and 64 values.
    // The data ends after the id, so the estimate has to respect the size it is given.
    const Bytes f = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x01};  // table 1 only, cut short
    EXPECT_EQ(estimate_jpeg_quality(f.data(), f.size()), 100);
    const Bytes none = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_EQ(estimate_jpeg_quality(none.data(), none.size()), 100);
}

TEST(Probe, FindsSizeComponentsOrientationIccAndGray) {
    ScratchDir scratch;
    SyntheticJpeg spec;
    spec.width = 50;
    spec.height = 30;
    spec.quality = 80;
    spec.segments = {{0xE1, exif_with_orientation(8)},
                     {0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1, 9}}};
    // 50 x 30 gives the 1500 pixels expected below, and the ICC segment carries a single data byte
    // behind its 14-byte header.
    Probed p = probe(make_jpeg(spec), scratch);
    ASSERT_TRUE(p.found.has_value());
    EXPECT_EQ(p.job.width, 50u);
    EXPECT_EQ(p.job.height, 30u);
    EXPECT_EQ(p.job.pixel_count, 1500u);
    EXPECT_EQ(p.job.pixel_stride, 3);
    EXPECT_EQ(p.found->orientation, 8);
    EXPECT_EQ(p.job.has_iccp, 1);
    EXPECT_EQ(p.job.is_gray, 0);
    EXPECT_TRUE(p.found->coarser_than_asked);  // quality 80 is below the target 90

    // The same spec is reused with three changes, so whatever is not reset here, such as the 50 x
    // 30 size, carries over from the first probe.
    spec.gray_pixels = true;
    spec.quality = 95;
    spec.segments = {{0xE1, exif_with_orientation(1)}};
    const Probed gray = probe(make_jpeg(spec), scratch);
    ASSERT_TRUE(gray.found.has_value());
    EXPECT_EQ(gray.job.is_gray, 1);
    EXPECT_EQ(gray.found->orientation, 1);
    EXPECT_EQ(gray.job.has_iccp, 0);
    // Quality 95 lies above the target of 90, so the source is not coarser than what is asked.
    EXPECT_FALSE(gray.found->coarser_than_asked);

    JobOptions resized_asked;
    resized_asked.resize = 800;  // no estimate with a resize
    ImageJob resized(resized_asked);
    // Quality 50 would count as coarser than 90, yet the flag must stay false. Asking for a resize
    // is enough for that, even though 800 exceeds both sides of this 50 x 30 picture.
    spec.quality = 50;
    const Probed coarse = probe(make_jpeg(spec), scratch, resized);
    ASSERT_TRUE(coarse.found.has_value());
    EXPECT_FALSE(coarse.found->coarser_than_asked);
}

TEST(Probe, RefusesAFileThatIsNoJpeg) {
    ScratchDir scratch;
    // The start and end markers are valid, but there is no frame header between them to give a
    // size.
    const Probed p = probe(Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0, 0}, scratch);
    EXPECT_FALSE(p.found.has_value());
}

// Feeds hand-made facts straight to the plan, without any file, and checks the road, the plan's
// values and the job fields it sets. Rotation is asked for in every row, so a row with rotate 0
// shows the plan declining it.
TEST(Plan, RulesInOrder) {
    struct Case {
        const char* name;
        uint8_t stride, gray, strip, srgb, icc, orientation, mode, level;
        // expected
        JpegRoad road;
        uint8_t is_gray, keep_iccp, keep_exif, rotate, to_srgb, jpg_level;
    };
    // Level 255 stands for no level asked: the plan turns it into 1 on the lossless road and 0 on
    // the lossy one, while an asked level such as 3 is kept. The four-component rows set gray to 1
    // on purpose, and those that are processed expect it cleared to 0.
    const Case cases[] = {
        {"cmyk strip no srgb", 4, 1, 2, 0, 1, 1, 0, 255, JpegRoad::untouched, 1, 1, 1, 1, 0, 255},
        {"cmyk strip srgb no icc", 4, 1, 2, 1, 0, 1, 0, 255, JpegRoad::untouched, 1, 1, 1, 0, 1, 255},
        {"cmyk strip srgb icc", 4, 1, 2, 1, 1, 1, 0, 255, JpegRoad::lossy, 0, 1, 0, 0, 1, 0},
        {"cmyk default", 4, 1, 1, 0, 0, 6, 0, 255, JpegRoad::lossless, 0, 0, 1, 1, 0, 1},
        {"cmyk keep", 4, 1, 0, 1, 1, 6, 0, 255, JpegRoad::lossless, 0, 1, 1, 0, 0, 1},
        {"gray", 3, 1, 1, 1, 1, 6, 0, 3, JpegRoad::lossy, 1, 0, 1, 0, 0, 3},
        {"colour no icc", 3, 0, 1, 0, 0, 1, 1, 255, JpegRoad::lossless, 0, 0, 0, 0, 0, 1},
        {"colour icc", 3, 0, 1, 0, 1, 1, 0, 255, JpegRoad::lossy, 0, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        JobOptions job_asked;
        job_asked.strip_mode = static_cast<StripMode>(c.strip);
        job_asked.to_srgb = c.srgb;
        job_asked.png_mode = static_cast<PngMode>(c.mode);
        job_asked.jpg_level = c.level;
        job_asked.rotate = 1;
        ImageJob job(job_asked);
        job.pixel_stride = c.stride;
        job.is_gray = c.gray;
        job.has_iccp = c.icc;
        // Copied before the call, because the plan receives both the options and the job that
        // holds them.
        const JobOptions asked = job.options;
        const JpegPlan plan = plan_jpeg(JpegProbe{.orientation = c.orientation}, job.options, &job);
        EXPECT_EQ(plan.road, c.road) << c.name;
        // Mode 1 is the lossless request. It must be reported as forbidding loss whatever road is
        // chosen, so this check also covers the untouched rows.
        EXPECT_EQ(plan.loss_forbidden, c.mode == 1) << c.name;
        EXPECT_TRUE(std::memcmp(&asked, &job.options, sizeof asked) == 0) << c.name;  // options stay as asked
        // An untouched file has no further plan to judge, so the remaining expected columns of
        // those rows are never compared.
        if (c.road == JpegRoad::untouched) continue;
        EXPECT_EQ(job.is_gray, c.is_gray) << c.name;
        EXPECT_EQ(job.keep_iccp, c.keep_iccp) << c.name;
        EXPECT_EQ(plan.keep_exif, c.keep_exif != 0) << c.name;
        EXPECT_EQ(plan.rotate, c.rotate != 0) << c.name;
        EXPECT_EQ(plan.colours == JpegColours::to_srgb, c.to_srgb != 0) << c.name;
        EXPECT_EQ(plan.level, c.jpg_level) << c.name;
    }
}

// Every way through the road leaves the run's options as they were given:
// what a stage decides travels as a value. The result is judged by the
// library's decode (its size says whether the turn or resize happened).
TEST(JpegOptions, StayAsTheRunGaveThemOnEveryRoad) {
    struct Case {
        const char* name;
        unsigned width, height;
        int components, quality;
        bool gray;
        uint8_t png_mode, jpg_level, rotate;
        uint16_t resize;
        uint8_t strip;
        // expected
        uint8_t status;
        unsigned out_width, out_height;  // 0: the file is left as it was
    };
    // Each file carries orientation 6, whose turn swaps the sides: 64 x 48 becomes 48 x 64. No
    // picture is square, so the decoded size alone tells whether the turn happened. 70 x 42 is no
    // multiple of 8 on either side, so a lossless turn would trim edge blocks: it is refused under
    // "-l" and done with loss otherwise. The resize to 48 halves 96 x 64 to 48 x 32.
    const Case cases[] = {
        {"lossless turn", 64, 48, 3, 85, false, 1, 1, 1, 0, 1, 0, 48, 64},
        {"lossless gray search", 64, 48, 3, 85, true, 1, 3, 0, 0, 1, 0, 48, 64},
        {"lossy turn", 72, 40, 3, 95, false, 0, 255, 1, 0, 1, 0, 40, 72},
        {"turn refused under -l", 70, 42, 3, 85, false, 1, 1, 1, 0, 1,
         pipeline_status::rotation_needs_trimming, 0, 0},
        {"coarse source turned lossily", 70, 42, 3, 50, false, 0, 255, 1, 0, 1, 0, 42, 70},
        {"lossy resize", 96, 64, 3, 95, false, 0, 255, 0, 48, 1, 0, 48, 32},
        {"cmyk stripped", 64, 48, 4, 85, false, 0, 255, 0, 0, 2, pipeline_status::four_components_strip, 0,
         0},
    };
    ScratchDir scratch;
    for (const Case& c : cases) {
        SyntheticJpeg spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.components = c.components;
        spec.quality = c.quality;
        spec.gray_pixels = c.gray;
        spec.segments = {{0xE1, exif_with_orientation(6)}};
        const Bytes input = make_jpeg(spec);
        const fs::path path = scratch / "options.jpg";
        write_file(path, input);
        JobOptions job_asked;
        job_asked.png_mode = static_cast<PngMode>(c.png_mode);
        job_asked.jpg_level = c.jpg_level;
        job_asked.rotate = c.rotate;
        job_asked.resize = c.resize;
        job_asked.strip_mode = static_cast<StripMode>(c.strip);
        job_asked.worker_count = 1;
        ImageJob given(job_asked);
        // The pipeline is called directly here, so the test has to fill in the sizes itself.
        given.file_size = given.best_size = static_cast<uint32_t>(input.size());
        // Taken from the finished job just before the run, so the comparison covers what the
        // pipeline was actually handed.
        const JobOptions asked = given.options;
        const ImageJob job = run_pipeline(path, given);
        EXPECT_TRUE(std::memcmp(&asked, &job.options, sizeof asked) == 0) << c.name;
        EXPECT_EQ(job.status, c.status) << c.name;
        const Bytes out = read_file(path);
        // Refused rows expect a failure status and the input byte for byte; decoding is skipped
        // because there is no new picture to judge.
        if (c.out_width == 0) {
            EXPECT_EQ(out, input) << c.name;
            continue;
        }
        const Decoded d = decode_jpeg(out);
        // Width and height mean nothing after a failed decode, so this stops the whole test, later
        // rows included.
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(d.width, c.out_width) << c.name;
        EXPECT_EQ(d.height, c.out_height) << c.name;
    }
}

}  // namespace
}  // namespace tolvar::test
