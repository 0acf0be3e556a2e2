// Lossless transforms give the same pixels as Debian's jpegtran with the same
// transform: refused under -perfect exactly when jpegtran refuses, and equal
// to jpegtran -trim for the trimming pre-pass.
#include <gtest/gtest.h>

#include "core/job/status_codes.h"
#include "core/jpg/lossless/transcode_jpeg.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// jpegtran's switches for the transform of each Exif orientation.
std::vector<std::string> jpegtran_transform(int orientation) {
    // Orientation 1 and values outside 2 to 8 give an empty list, with which jpegtran would run no
    // transform at all; the loops here go from 2 to 8 and do not reach the default.
    switch (orientation) {
        case 2:
            return {"-flip", "horizontal"};
        case 3:
            return {"-rotate", "180"};
        case 4:
            return {"-flip", "vertical"};
        case 5:
            return {"-transpose"};
        case 6:
            return {"-rotate", "90"};
        case 7:
            return {"-transverse"};
        case 8:
            return {"-rotate", "270"};
        default:
            return {};
    }
}

// Runs our transcode with the orientation's transform on a copy of `input`.
Bytes our_transform(const Bytes& input, int orientation, bool trim, const ScratchDir& scratch,
                    bool gray = false) {
    // Source and destination are one path, so reading it back gives the outcome either way: the
    // turned picture, or one with the input's pixels when the transform was refused.
    const fs::path path = scratch / "ours.jpg";
    write_file(path, input);
    ImageJob job = lossless_job(static_cast<uint32_t>(input.size()), 1);
    take_file_stamp(path, &job);
    // The orientation is passed in directly, so the input needs no Exif of its own and one file
    // can be put through all seven transforms.
    const TranscodeRequest request{.level = job.options.jpg_level,
                                   .trim = trim,
                                   .rotate = true,
                                   .grayscale = gray,
                                   .orientation = static_cast<uint8_t>(orientation),
                                   .keep = {.strip_mode = job.options.strip_mode}};
    // No status is checked here because a refusal is a valid outcome; the callers judge it by the
    // pixels.
    transcode_jpeg(path, path, request, &job);
    return read_file(path);
}

// Pictures are compared decoded, not byte by byte, because two encoders may write the same
// coefficients with different tables and segments. The pixels go through EXPECT_TRUE so that a
// mismatch does not print whole buffers. A failed ASSERT leaves this helper only, and the calling
// test goes on.
void expect_same_pixels(const Bytes& a, const Bytes& b) {
    const Decoded da = decode_jpeg(a), db = decode_jpeg(b);
    ASSERT_TRUE(da.ok);
    ASSERT_TRUE(db.ok);
    EXPECT_EQ(da.width, db.width);
    EXPECT_EQ(da.height, db.height);
    EXPECT_EQ(da.components, db.components);
    EXPECT_TRUE(da.pixels == db.pixels);
}

// The sampling factors set the size of a whole coding unit, 8h by 8v pixels. With h = v = 2 that
// is 16 by 16: 48 x 32 divides evenly, while 37 x 29 leaves 5 columns and 13 rows over, and such a
// partial edge cannot be mirrored losslessly.
struct SamplingCase {
    const char* name;
    int components, h, v;
    unsigned width, height;
};

TEST(JpegTransform, MatchesJpegtranOverSamplingsSizesAndModes) {
    ScratchDir scratch;
    const SamplingCase cases[] = {
        {"420 aligned", 3, 2, 2, 48, 32}, {"420 ragged", 3, 2, 2, 37, 29}, {"422 ragged", 3, 2, 1, 41, 24},
        {"440 ragged", 3, 1, 2, 40, 27},  {"444 ragged", 3, 1, 1, 21, 13}, {"gray ragged", 1, 1, 1, 30, 19},
        {"420 tiny", 3, 2, 2, 9, 7},
    };
    for (const SamplingCase& c : cases) {
        SyntheticJpeg spec;
        spec.components = c.components;
        spec.h_samp = c.h;
        spec.v_samp = c.v;
        spec.width = c.width;
        spec.height = c.height;
        const Bytes input = make_jpeg(spec);
        ASSERT_FALSE(input.empty());
        const fs::path in_path = scratch / "in.jpg";
        write_file(in_path, input);
        for (int orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(c.name) + " orientation " + std::to_string(orientation));
            // Perfect: refused exactly when jpegtran refuses.
            std::vector<std::string> args = jpegtran_transform(orientation);
            args.insert(args.begin(), "-perfect");
            const Bytes theirs = run_jpegtran(args, in_path, scratch);
            const Bytes ours = our_transform(input, orientation, false, scratch);
            // One file can go both ways. At 40 x 27 with units of 8 by 16, the width is five whole
            // units, so a horizontal flip is done, but 27 leaves 11 rows over, so a vertical flip
            // is refused. An empty result stands for jpegtran's refusal.
            if (theirs.empty())
                expect_same_pixels(ours, input);  // refused: not rotated
            else
                expect_same_pixels(ours, theirs);
            // Trim.
            args = jpegtran_transform(orientation);
            args.insert(args.begin(), "-trim");
            const Bytes trimmed = run_jpegtran(args, in_path, scratch);
            const Bytes ours_trimmed = our_transform(input, orientation, true, scratch);
            // This holds for the 9 x 7 file alone, which is smaller than one 16 by 16 unit. The
            // transpose (5) mirrors no edge and needs no trimming, so it is still compared with
            // jpegtran.
            if (c.width < 16 && orientation != 5) {
                // Trimming would leave nothing: the transform is refused
                // rather than done with untransformed edge blocks.
                expect_same_pixels(ours_trimmed, input);
                continue;
            }
            expect_same_pixels(ours_trimmed, trimmed);
        }
    }
}

TEST(JpegTransform, RotateOptionMatchesJpegtranOnOrientationSet) {
    ScratchDir scratch;
    for (const char* stem : {"Landscape_", "Portrait_"}) {
        for (int orientation = 2; orientation <= 8; ++orientation) {
            // The inner parentheses make stem and number a std::string first; two character
            // pointers cannot be added.
            const fs::path file = corpus_file("orientation/" + (stem + std::to_string(orientation)) + ".jpg");
            SCOPED_TRACE(file.string());
            const Bytes input = read_file(file);
            const fs::path path = scratch / "work.jpg";
            write_file(path, input);
            // No orientation is passed this time. The pipeline has to read it from the file's
            // Exif, while jpegtran gets it from the number in the name, so a misread tag shows up
            // as different pixels.
            JobOptions job_asked = lossless_options(1);
            job_asked.rotate = 1;
            const ImageJob job =
                run_pipeline(path, sized_job(static_cast<uint32_t>(input.size()), job_asked));
            const Bytes ours = read_file(path);
            std::vector<std::string> args = jpegtran_transform(orientation);
            args.insert(args.begin(), "-perfect");
            const Bytes theirs = run_jpegtran(args, file, scratch);
            // A lossless run cannot turn what would need trimming: the file
            // stays byte for byte and counts as failed, for that reason.
            EXPECT_EQ(job.status, theirs.empty() ? pipeline_status::rotation_needs_trimming : 0);
            if (theirs.empty()) {
                EXPECT_TRUE(ours == input);
                // Refused: still carries its Exif orientation.
                bool exif = false;
                for (const auto& s : app_segments(ours)) exif |= s.marker == 0xE1;
                EXPECT_TRUE(exif);
            } else {
                // A turned picture that still carried the old orientation would be turned a second
                // time by a viewer.
                expect_same_pixels(ours, theirs);
                for (const auto& s : app_segments(ours)) EXPECT_NE(s.marker, 0xE1);  // Exif dropped
            }
            // The trimmed pre-pass always transforms.
            args = jpegtran_transform(orientation);
            args.insert(args.begin(), "-trim");
            expect_same_pixels(our_transform(input, orientation, true, scratch),
                               run_jpegtran(args, file, scratch));
        }
    }
}

TEST(JpegTransform, GrayImageBecomesOneComponentAndTakesItsOrientation) {
    ScratchDir scratch;
    SyntheticJpeg spec;
    spec.gray_pixels = true;
    // As a single component the picture has 8 by 8 units, and 64 x 40 is 8 by 5 of them, so the
    // quarter turn needs no trimming.
    spec.width = 64;
    spec.height = 40;
    spec.segments = {{0xE1, exif_with_orientation(6)}};
    const Bytes input = make_jpeg(spec);
    const fs::path in_path = scratch / "in.jpg";
    write_file(in_path, input);
    const Bytes want = run_jpegtran({"-grayscale", "-rotate", "90"}, in_path, scratch);
    ASSERT_FALSE(want.empty());
    for (uint8_t level : {1, 3}) {
        SCOPED_TRACE(level);
        const fs::path path = scratch / "gray.jpg";
        // Written anew for each level, since the pipeline replaces the file.
        write_file(path, input);
        const ImageJob job =
            run_pipeline(path, lossless_job(static_cast<uint32_t>(input.size()),
                                            level));  // no "-rotate": the conversion applies the orientation
        EXPECT_EQ(job.status, 0);
        const Bytes out = read_file(path);
        const Decoded d = decode_jpeg(out);
        EXPECT_EQ(d.components, 1);
        expect_same_pixels(out, want);
        EXPECT_TRUE(app_segments(out).empty());  // the Exif named the old orientation
    }
}

TEST(JpegTransform, GrayConversionUnderKeepAllLeavesTheOrientationToTheExif) {
    ScratchDir scratch;
    SyntheticJpeg spec;
    spec.gray_pixels = true;
    spec.width = 64;
    spec.height = 40;
    spec.segments = {{0xE1, exif_with_orientation(6)}};
    const Bytes input = make_jpeg(spec);
    const fs::path path = scratch / "gray.jpg";
    write_file(path, input);
    ImageJob job =
        run_pipeline(path, lossless_job(static_cast<uint32_t>(input.size()), 1, StripMode::keep_all));
    EXPECT_EQ(job.status, 0);
    const Bytes out = read_file(path);
    const Decoded got = decode_jpeg(out);
    EXPECT_EQ(got.components, 1);
    EXPECT_TRUE(got.pixels == decode_jpeg(input, true).pixels);  // the luma, not turned
    const auto apps = app_segments(out);
    // Stops the case before apps[0] is read from an empty list.
    ASSERT_EQ(apps.size(), 1u);
    // Orientation 6 stays in the file, so the pixels must stay unturned as well, or a viewer would
    // show the picture wrongly turned.
    EXPECT_TRUE(apps[0].payload == exif_with_orientation(6));
}

}  // namespace
}  // namespace tolvar::test
