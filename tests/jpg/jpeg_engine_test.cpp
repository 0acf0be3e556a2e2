// The JPEG road of the engine, run as a process over real files: "-l" at
// the plain and the searching level shrinks the corpus as a whole and every
// rewritten file decodes to the pixels of its input; a damaged file is left
// as it is and fails the run.
#include <gtest/gtest.h>

#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

int run_quiet(std::vector<std::string> options) {
    options.insert(options.begin(), "-quiet");
    return run_core(options);
}

std::vector<fs::path> corpus() {
    std::vector<fs::path> files = corpus_files("orientation", ".jpg");
    for (const auto& f : corpus_files("real/jpg", ".jpg")) files.push_back(f);
    for (const auto& f : gathered_files("jpg")) files.push_back(f);
    return files;
}

class JpegEngineLevels : public ::testing::TestWithParam<std::string> {};

TEST_P(JpegEngineLevels, LosslessRunsShrinkRealFilesAndKeepTheirPixels) {
    ScratchDir dir;
    std::vector<std::pair<fs::path, Bytes>> before;
    uint64_t total_before = 0, total_after = 0;
    for (const fs::path& f : corpus()) {
        const fs::path copy = dir / f.filename().string();
        before.emplace_back(copy, read_file(f));
        write_file(copy, before.back().second);
        total_before += before.back().second.size();
    }
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(run_quiet({"-l", GetParam(), dir.path().string()}), 0);
    for (const auto& [path, original] : before) {
        SCOPED_TRACE(path.filename().string());
        const Bytes after = read_file(path);
        total_after += after.size();
        EXPECT_LE(after.size(), original.size());
        if (after == original) continue;
        const Decoded want = decode_jpeg(original), got = decode_jpeg(after);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_TRUE(same_decoded_pixels(want, got));
    }
    EXPECT_LT(total_after, total_before) << "the engine must shrink real files";
}

INSTANTIATE_TEST_SUITE_P(Engine, JpegEngineLevels, ::testing::Values("-jpg-s1", "-jpg-s3"),
                         [](const auto& info) { return "level" + info.param.substr(6); });

TEST(JpegEngine, ADamagedFileIsLeftAloneAndFailsTheRun) {
    ScratchDir dir;
    SyntheticJpeg synthetic;
    synthetic.width = 160;
    synthetic.height = 120;
    synthetic.components = 1;  // the probe reads no pixels of a gray file
    Bytes cut = make_jpeg(synthetic);
    cut.resize(cut.size() * 3 / 4);
    const fs::path path = dir / "cut.jpg";
    write_file(path, cut);
    for (const char* level : {"-jpg-s1", "-jpg-s3"}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(run_quiet({"-l", level, path.string()}), 1);
        EXPECT_EQ(read_file(path), cut);
    }
}

}  // namespace
}  // namespace tolvar::test
