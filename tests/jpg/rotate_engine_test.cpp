// "-rotate" through the engine binary over the whole Exif orientation set
// (Landscape_0..8, Portrait_0..8: 4:2:0, one side a multiple of the MCU and
// one not). In lossy mode every file that asks to be turned comes out
// turned, with no stale orientation left: its pixels are the source's
// turned by the tag, whether the lossless transform could do it or the
// pixels had to be turned because it would have trimmed an edge block. In
// lossless mode the turns jpegtran -perfect can do come out exactly as
// jpegtran's; the others leave the file byte for byte and fail the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "core/jpg/lossless/jpeg_transform.h"
#include "core/jpg/lossy/turn_pixels.h"
#include "core/jpg/read/exif_orientation.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// Exit codes of the README: a failed file among several, the only file of
// a one-file run failed.
constexpr int exit_some_failed = 1;
constexpr int exit_only_file_failed = 2;
// Mean absolute error, per sample on the 0..255 scale, that a lossy
// re-encode at the source's quality stays under; the unturned picture is
// far beyond it.
constexpr double lossy_mean_error_bound = 4.0;
constexpr double unturned_mean_error_floor = 12.0;

struct OrientationFile {
    fs::path path;
    int orientation;
    Bytes bytes;
};

std::vector<OrientationFile> orientation_set() {
    std::vector<OrientationFile> files;
    for (const char* stem : {"Landscape_", "Portrait_"})
        for (int o = 0; o <= 8; ++o) {
            const fs::path path = corpus_dir() / "orientation" / (stem + std::to_string(o) + ".jpg");
            files.push_back({path, o, read_file(path)});
        }
    return files;
}

// The orientation of the file's first Exif segment; 0 when it has none.
int orientation_tag(const Bytes& file) {
    for (const Segment& s : app_segments(file))
        if (s.marker == 0xE1 && s.payload.size() >= 4 &&
            std::equal(s.payload.begin(), s.payload.begin() + 4, reinterpret_cast<const uint8_t*>("Exif")))
            return read_exif_orientation(s.payload.data(), s.payload.size());
    return 0;
}

// The picture a viewer shows for Exif orientation `o`, turned here by the
// tag's own definition (row 0 / column 0 of the stored image on the side
// the tag names), independently of the engine's transforms.
Decoded turned_by_tag(const Decoded& d, int o) {
    if (o < 2 || o > 8) return d;
    const bool swap = o >= 5;
    Decoded out = d;
    out.width = swap ? d.height : d.width;
    out.height = swap ? d.width : d.height;
    const unsigned c = static_cast<unsigned>(d.components);
    for (unsigned y = 0; y < out.height; ++y)
        for (unsigned x = 0; x < out.width; ++x) {
            unsigned sx = 0, sy = 0;
            switch (o) {
                case 2:
                    sx = d.width - 1 - x, sy = y;
                    break;
                case 3:
                    sx = d.width - 1 - x, sy = d.height - 1 - y;
                    break;
                case 4:
                    sx = x, sy = d.height - 1 - y;
                    break;
                case 5:
                    sx = y, sy = x;
                    break;
                case 6:
                    sx = y, sy = d.height - 1 - x;
                    break;
                case 7:
                    sx = d.width - 1 - y, sy = d.height - 1 - x;
                    break;
                case 8:
                    sx = d.width - 1 - y, sy = x;
                    break;
            }
            for (unsigned k = 0; k < c; ++k)
                out.pixels[(size_t{y} * out.width + x) * c + k] =
                    d.pixels[(size_t{sy} * d.width + sx) * c + k];
        }
    return out;
}

// Mean absolute error between two decodes of the same size; infinity when
// their sizes or channels differ.
double mean_abs_error(const Decoded& a, const Decoded& b) {
    if (a.width != b.width || a.height != b.height || a.components != b.components || a.pixels.empty())
        return INFINITY;
    uint64_t sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        sum += static_cast<unsigned>(std::abs(a.pixels[i] - b.pixels[i]));
    return static_cast<double>(sum) / static_cast<double>(a.pixels.size());
}

TEST(TurnPixels, EveryOrientationTurnsAsItsTagSaysAndKeepsTheSlack) {
    constexpr unsigned width = 5, height = 3, stride = 3, slack = 7;
    Decoded source;
    source.width = width, source.height = height, source.components = stride;
    for (unsigned i = 0; i < width * height * stride; ++i)
        source.pixels.push_back(static_cast<uint8_t>(i * 5 + 1));
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        std::vector<uint8_t> pixels = source.pixels;
        pixels.insert(pixels.end(), slack, 0xAB);
        uint32_t w = width, h = height;
        ASSERT_TRUE(turn_pixels(&pixels, &w, &h, stride, transform_for_orientation(static_cast<uint8_t>(o))));
        const Decoded want = turned_by_tag(source, o);
        EXPECT_EQ(w, want.width);
        EXPECT_EQ(h, want.height);
        EXPECT_TRUE(std::equal(want.pixels.begin(), want.pixels.end(), pixels.begin()));
        EXPECT_TRUE(std::all_of(pixels.end() - slack, pixels.end(), [](uint8_t v) { return v == 0xAB; }));
    }
    std::vector<uint8_t> short_buffer(10);
    uint32_t w = width, h = height;
    EXPECT_FALSE(turn_pixels(&short_buffer, &w, &h, stride, JpegTransform::rotate_90));
    EXPECT_EQ(w, width);
}

// Runs the engine over copies of the whole set in one folder.
struct SetRun {
    int exit_code = -1;
    std::vector<Bytes> outputs;
};

SetRun run_over_set(const std::vector<OrientationFile>& files, const std::vector<std::string>& mode,
                    const ScratchDir& dir) {
    for (const OrientationFile& f : files) write_file(dir / f.path.filename().string(), f.bytes);
    std::vector<std::string> options = {"-rotate"};
    options.insert(options.end(), mode.begin(), mode.end());
    options.push_back(dir.path().string());
    SetRun run;
    run.exit_code = run_core(options);
    for (const OrientationFile& f : files) run.outputs.push_back(read_file(dir / f.path.filename().string()));
    return run;
}

// jpegtran's switches for the transform of each Exif orientation.
std::vector<std::string> jpegtran_switches(int orientation) {
    static const std::vector<std::string> table[9] = {
        {},
        {},
        {"-flip", "horizontal"},
        {"-rotate", "180"},
        {"-flip", "vertical"},
        {"-transpose"},
        {"-rotate", "90"},
        {"-transverse"},
        {"-rotate", "270"},
    };
    return table[orientation];
}

// jpegtran -perfect's output for the file's orientation: empty when the
// transform would drop a partial edge block (and for orientations 0, 1).
Bytes perfect_transform(const OrientationFile& f, const ScratchDir& scratch) {
    if (f.orientation < 2) return {};
    std::vector<std::string> args = jpegtran_switches(f.orientation);
    args.insert(args.begin(), "-perfect");
    return run_jpegtran(args, f.path, scratch);
}

TEST(RotateEngine, LossyModeTurnsEveryFileTheTagAsksToTurn) {
    const std::vector<OrientationFile> files = orientation_set();
    ScratchDir dir, scratch;
    const SetRun run = run_over_set(files, {}, dir);
    EXPECT_EQ(run.exit_code, 0);
    unsigned needed_trimming = 0;
    double worst_error = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const OrientationFile& f = files[i];
        SCOPED_TRACE(f.path.filename().string());
        const Bytes& out = run.outputs[i];
        EXPECT_LE(out.size(), f.bytes.size());
        const Decoded source = decode_jpeg(f.bytes), got = decode_jpeg(out);
        ASSERT_TRUE(source.ok);
        ASSERT_TRUE(got.ok);
        if (f.orientation >= 2) {
            const int tag = orientation_tag(out);
            EXPECT_TRUE(tag == 0 || tag == 1) << "orientation left: " << tag;
            if (perfect_transform(f, scratch).empty()) ++needed_trimming;
        }
        const double error = mean_abs_error(turned_by_tag(source, f.orientation), got);
        EXPECT_LT(error, lossy_mean_error_bound);
        worst_error = std::max(worst_error, error);
        // A flip keeps the size: the picture must be the turned one, not
        // the stored one.
        if (f.orientation >= 2 && f.orientation <= 4) {
            EXPECT_GT(mean_abs_error(source, got), unturned_mean_error_floor);
        }
    }
    EXPECT_EQ(needed_trimming, 8u) << "the set holds eight turns a lossless transform would trim";
    std::cout << "[ figures ] lossy -rotate over the orientation set: worst mean abs error " << worst_error
              << "\n";
}

class RotateLossless : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RotateLossless, TurnsExactlyOrLeavesTheFileAndFailsTheRun) {
    const std::vector<OrientationFile> files = orientation_set();
    ScratchDir dir, scratch;
    const SetRun run = run_over_set(files, GetParam(), dir);
    unsigned refused = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const OrientationFile& f = files[i];
        SCOPED_TRACE(f.path.filename().string());
        const Bytes& out = run.outputs[i];
        const Decoded got = decode_jpeg(out);
        ASSERT_TRUE(got.ok);
        if (f.orientation < 2) {
            EXPECT_TRUE(got.pixels == decode_jpeg(f.bytes).pixels);
            continue;
        }
        const Bytes theirs = perfect_transform(f, scratch);
        if (theirs.empty()) {
            ++refused;
            EXPECT_TRUE(out == f.bytes) << "a turn that needs trimming leaves the file byte for byte";
            continue;
        }
        const Decoded want = decode_jpeg(theirs);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_TRUE(got.pixels == want.pixels) << "not jpegtran's lossless transform";
        const int tag = orientation_tag(out);
        EXPECT_TRUE(tag == 0 || tag == 1) << "orientation left: " << tag;
    }
    EXPECT_EQ(refused, 8u);
    EXPECT_EQ(run.exit_code, exit_some_failed) << "files left unturned must fail the run";
}

INSTANTIATE_TEST_SUITE_P(Modes, RotateLossless,
                         ::testing::Values(std::vector<std::string>{"-l"},
                                           std::vector<std::string>{"-l", "-jpg-s2"}),
                         [](const auto& info) { return info.param.size() == 1 ? "plain" : "progressive"; });

TEST(RotateEngine, OneFileLosslessRunThatCannotTurnEndsWithTwo) {
    ScratchDir dir;
    for (const char* name : {"Landscape_6.jpg", "Portrait_4.jpg", "Portrait_8.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes original = read_file(corpus_dir() / "orientation" / name);
        const fs::path path = dir / name;
        write_file(path, original);
        EXPECT_EQ(run_core({"-rotate", "-l", path.string()}), exit_only_file_failed);
        EXPECT_TRUE(read_file(path) == original);
    }
}

}  // namespace
}  // namespace tolvar::test
