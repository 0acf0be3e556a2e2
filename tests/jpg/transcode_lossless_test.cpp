// Lossless transcoding keeps every coefficient: input and output decode to
// the same pixels at every level, and levels 3 and 4 agree byte for byte.
#include <gtest/gtest.h>

#include <chrono>

#include "core/jpg/lossless/transcode_jpeg.h"
#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// Transcodes a copy of `file` at `level` with "-l -strip"; returns the
// resulting bytes (the input bytes when the file was left alone).
Bytes transcode_copy(const fs::path& file, uint8_t level, const ScratchDir& scratch,
                     StripMode strip = StripMode::strip) {
    const fs::path copy = scratch / ("level" + std::to_string(level) + ".jpg");
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    const Bytes in = read_file(copy);
    ImageJob job = run_pipeline(copy, lossless_job(static_cast<uint32_t>(in.size()), level, strip));
    EXPECT_EQ(job.status, 0) << file;
    return read_file(copy);
}

std::vector<fs::path> sweep_files() {
    std::vector<fs::path> files = corpus_files("orientation", ".jpg");
    for (const auto& f : gathered_files("jpg")) files.push_back(f);
    return files;
}

TEST(TranscodeLossless, EveryLevelKeepsPixelsAndShrinks) {
    ScratchDir scratch;
    const auto files = sweep_files();
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        const Bytes original = read_file(file);
        const Decoded want = decode_jpeg(original);
        ASSERT_TRUE(want.ok) << file;
        size_t sizes[4] = {};
        for (uint8_t level : {0, 1, 2, 3}) {
            SCOPED_TRACE(file.string() + " level " + std::to_string(level));
            const Bytes out = transcode_copy(file, level, scratch);
            EXPECT_LE(out.size(), original.size());
            const Decoded got = decode_jpeg(out);
            ASSERT_TRUE(got.ok);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_TRUE(same_decoded_pixels(want, got));
            sizes[level] = out.size();
        }
        // Optimized tables never lose to standard ones, nor the scan search
        // to the plain progression (files left alone keep the input size).
        EXPECT_LE(sizes[1], sizes[0]) << file;
        EXPECT_LE(sizes[3], sizes[2]) << file;
    }
}

TEST(TranscodeLossless, LevelsThreeAndFourGiveIdenticalFiles) {
    ScratchDir scratch;
    for (const char* name : {"Landscape_1.jpg", "Portrait_5.jpg"}) {
        const fs::path file = corpus_file(std::string("orientation/") + name);
        const Bytes three = transcode_copy(file, 3, scratch);
        const Bytes four = transcode_copy(file, 4, scratch);
        EXPECT_TRUE(three == four) << name;
        EXPECT_LT(three.size(), read_file(file).size());
    }
}

// Decodes with Debian's djpeg (PPM output) and returns the bytes.
Bytes djpeg(const fs::path& file, const ScratchDir& scratch) {
    const fs::path out = scratch / "djpeg.ppm";
    fs::remove(out);
    if (run_program({"/usr/bin/djpeg", "-outfile", out.string(), file.string()}) != 0) return {};
    return read_file(out);
}

TEST(TranscodeLossless, DjpegSeesTheSamePixelsAtEveryLevel) {
    ScratchDir scratch;
    for (const char* name : {"Landscape_3.jpg", "Portrait_6.jpg"}) {
        const fs::path file = corpus_file(std::string("orientation/") + name);
        const Bytes want = djpeg(file, scratch);
        ASSERT_FALSE(want.empty());
        for (uint8_t level = 0; level <= 4; ++level) {
            const Bytes out = transcode_copy(file, level, scratch, StripMode::by_rules);
            const fs::path out_path = scratch / "out.jpg";
            write_file(out_path, out);
            EXPECT_TRUE(djpeg(out_path, scratch) == want) << name << " level " << int{level};
        }
    }
}

}  // namespace
}  // namespace tolvar::test
