// Lossless runs of the engine over real files: every result decodes (with
// libpng) to the pixels of its input, no file grows, the files shrink as a
// whole, refused files stay as they were.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/libpng_oracle.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The engine rewrites files in place, so the input's bytes stay in memory as the only reference to
// compare `copy` with after the run.
struct Original {
    fs::path copy;
    Bytes bytes;
};

// Compares two libpng decodes; fully transparent pixels may differ in colour
// unless `exact` is set.
::testing::AssertionResult same_pixels(const Bytes& before, const Bytes& after, bool exact) {
    const test::ReferenceImage a = test::libpng_decode_rgba(before), b = test::libpng_decode_rgba(after);
    // An input libpng cannot decode fails here too, so the caller has to leave broken files out
    // beforehand.
    if (!a.ok || !b.ok) return ::testing::AssertionFailure() << "libpng cannot decode";
    if (a.width != b.width || a.height != b.height) return ::testing::AssertionFailure() << "size changed";
    // Four bytes a pixel, alpha last: a difference found at i = 40 is reported as pixel 10.
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        if (a.rgba[i + 3] != b.rgba[i + 3])
            return ::testing::AssertionFailure() << "alpha differs at " << i / 4;
        // Reached only when both alphas are equal, so a zero here means the pixel is invisible in
        // both images.
        if (a.rgba[i + 3] == 0 && !exact) continue;
        for (int c = 0; c < 3; ++c)
            if (a.rgba[i + c] != b.rgba[i + c])
                return ::testing::AssertionFailure() << "colour differs at " << i / 4;
    }
    return ::testing::AssertionSuccess();
}

// The bit depth follows the signature (8 bytes), the IHDR length and type (4 + 4), and the width
// and height (4 + 4), which puts it at offset 24. The size test keeps shorter files from being
// indexed past their end.
bool is_sixteen_bit(const Bytes& png) {
    return png.size() > 24 && png[24] == 16;
}

// Copies the files into one scratch folder, runs the engine once over that folder, then checks
// each copy against its saved bytes. Copies are named by filename alone, so `files` must not hold
// the same filename twice.
void run_lossless(const std::vector<fs::path>& files, const std::vector<std::string>& options) {
    test::ScratchDir dir;
    std::vector<Original> originals;
    for (const fs::path& f : files) {
        if (f.filename().string()[0] == 'x') continue;  // deliberately broken files
        Original o{dir / f.filename().string(), test::read_file(f)};
        test::write_file(o.copy, o.bytes);
        originals.push_back(o);
    }
    std::vector<std::string> args = {TOLVAR_CORE_BINARY, "-run", "-l", "-quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir.path().string());
    std::string output;
    const int code = test::run_program(args, &output);
    // Refused files can make the exit code nonzero, so only codes from 128 up count against the
    // run.
    EXPECT_LT(code, 128) << "the engine crashed";
    EXPECT_EQ(output, "");
    // With -noalpha, colours under fully transparent pixels must survive as well.
    const bool exact = std::find(options.begin(), options.end(), "-noalpha") != options.end();
    uint64_t total_before = 0, total_after = 0;
    for (const Original& o : originals) {
        SCOPED_TRACE(o.copy.filename().string());
        const Bytes after = test::read_file(o.copy);
        total_before += o.bytes.size();
        total_after += after.size();
        EXPECT_LE(after.size(), o.bytes.size());
        // Tested after the totals are added: a refused file adds the same size to both sums.
        if (is_sixteen_bit(o.bytes)) {
            EXPECT_EQ(after, o.bytes) << "16-bit files are refused in lossless mode";
            continue;
        }
        EXPECT_TRUE(same_pixels(o.bytes, after, exact));
    }
    // Strictly less, so a list that is empty or holds only refused files fails here.
    EXPECT_LT(total_after, total_before) << "the engine must shrink real files";
}

class LosslessLevels : public ::testing::TestWithParam<std::string> {};

TEST_P(LosslessLevels, PngSuiteKeepsEveryPixel) {
    run_lossless(test::corpus_files("pngsuite", ".png"), {GetParam()});
}

// Real images of the repository: a wallpaper, screenshots, sprites, icons,
// and animations (of which libpng sees the default image).
TEST_P(LosslessLevels, RealImagesKeepEveryPixel) {
    std::vector<fs::path> files = test::corpus_files("real/png", ".png");
    for (const fs::path& f : test::corpus_files("real/apng", ".png")) files.push_back(f);
    run_lossless(files, {GetParam()});
}

TEST_P(LosslessLevels, GatheredFilesKeepEveryPixel) {
    const auto files = test::gathered_files("png");
    // An empty list would fail the shrink check in `run_lossless`, hence the skip.
    if (files.empty()) GTEST_SKIP() << test::gathered_skip_message("this sweep");
    run_lossless(files, {GetParam()});
}

// Test names may not contain dashes, so only the text from index 6 is used: "-png-s3" becomes
// "level3".
INSTANTIATE_TEST_SUITE_P(Engine, LosslessLevels,
                         ::testing::Values("-png-s0", "-png-s1", "-png-s2", "-png-s3", "-png-s4"),
                         [](const auto& info) { return "level" + info.param.substr(6); });

TEST(LosslessOptions, NoAlphaKeepsHiddenColoursAndStripKeepsPixels) {
    // Each call starts from fresh copies; only this first one compares hidden colours.
    run_lossless(test::corpus_files("pngsuite", ".png"), {"-png-s1", "-noalpha"});
    run_lossless(test::corpus_files("pngsuite", ".png"), {"-png-s0", "-strip"});
    run_lossless(test::corpus_files("pngsuite", ".png"), {"-png-s2", "-nostrip", "-process=1"});
}

}  // namespace
}  // namespace tolvar
