// Broken and unusual JPEG files: refused or handled, never written wrongly,
// without crash, hang or runaway memory.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "jpg/jpeg_test_util.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// Offset of the first byte of the segment with `marker`, or 0.
size_t find_marker(const Bytes& f, uint8_t marker) {
    size_t at = 2;
    while (at + 4 <= f.size() && f[at] == 0xFF) {
        if (f[at + 1] == marker) return at;
        if (f[at + 1] == 0xDA) return 0;
        at += 2 + (size_t{f[at + 2]} << 8 | f[at + 3]);
    }
    return 0;
}

// Offset of the first entropy-coded byte.
size_t scan_data(const Bytes& f) {
    const size_t sos = find_marker(f, 0xDA);
    return sos + 2 + (size_t{f[sos + 2]} << 8 | f[sos + 3]);
}

Bytes colour_file(bool progressive = false) {
    SyntheticJpeg spec;
    spec.width = 120;
    spec.height = 80;
    spec.quality = 95;
    spec.progressive = progressive;
    return make_jpeg(spec);
}

struct Outcome {
    uint8_t status;
    bool untouched;
    Bytes after;
};

Outcome run(const Bytes& input, const ScratchDir& scratch, uint8_t strip = 1, uint8_t level = 3) {
    const fs::path path = scratch / "bad.jpg";
    write_file(path, input);
    ImageJob job = lossless_job(static_cast<uint32_t>(input.size()), level, strip);
    job = run_pipeline(path, job);
    Bytes after = read_file(path);
    return {job.status, after == input, after};
}

TEST(BadInput, BrokenFilesAreLeftAsTheyAre) {
    ScratchDir scratch;
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        uint8_t status;  // a damaged file is a failed one, even when the library only warns
    };
    const Case cases[] = {
        {"truncated baseline",
         [] {
             Bytes f = colour_file();
             f.resize(f.size() / 2);
             return f;
         },
         1},
        {"truncated progressive",
         [] {
             Bytes f = colour_file(true);
             f.resize(f.size() * 2 / 3);
             return f;
         },
         1},
        {"truncated in the header",
         [] {
             Bytes f = colour_file();
             f.resize(find_marker(f, 0xC4) + 10);
             return f;
         },
         1},
        {"corrupt huffman data",
         [] {
             Bytes f = colour_file();
             const size_t d = scan_data(f);
             for (size_t i = d + 40; i < d + 60; ++i) f[i] = 0xFF;  // all-ones codes are invalid
             return f;
         },
         1},
        {"stray marker in scan",
         [] {
             Bytes f = colour_file();
             const size_t d = scan_data(f) + 50;
             f.insert(f.begin() + static_cast<long>(d), {0xFF, 0xD3});
             return f;
         },
         1},
        {"scan before frame",
         [] {
             Bytes f = colour_file();
             const size_t sof = find_marker(f, 0xC0);
             const size_t len = 2 + (size_t{f[sof + 2]} << 8 | f[sof + 3]);
             const Bytes frame(f.begin() + static_cast<long>(sof), f.begin() + static_cast<long>(sof + len));
             f.erase(f.begin() + static_cast<long>(sof), f.begin() + static_cast<long>(sof + len));
             f.insert(f.end() - 2, frame.begin(), frame.end());
             return f;
         },
         1},
        {"zero height",
         [] {
             Bytes f = colour_file();
             const size_t s = find_marker(f, 0xC0);
             f[s + 5] = f[s + 6] = 0;
             return f;
         },
         1},
        {"12-bit precision",
         [] {
             Bytes f = colour_file();
             f[find_marker(f, 0xC0) + 4] = 12;
             return f;
         },
         1},
        {"absurd dimensions",
         [] {
             Bytes f = colour_file(true);
             const size_t s = find_marker(f, 0xC2);
             f[s + 5] = f[s + 7] = 0xFD;
             f[s + 6] = f[s + 8] = 0xE8;  // 65000 x 65000
             return f;
         },
         1},
        {"not a jpeg", [] { return Bytes{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3}; }, 1},
        {"empty", [] { return Bytes{}; }, 1},
    };
    for (const Case& c : cases) {
        const Bytes input = c.make();
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = run(input, scratch);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(o.untouched) << c.name;
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_LT(seconds, 5.0) << c.name;
    }
}

TEST(BadInput, ArithmeticCodedFilesKeepTheirPixels) {
    ScratchDir scratch;
    SyntheticJpeg spec;
    spec.width = 120;
    spec.height = 80;
    spec.arithmetic = true;
    const Bytes input = make_jpeg(spec);
    ASSERT_FALSE(input.empty());
    const Outcome o = run(input, scratch);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(decode_jpeg(o.after).pixels == decode_jpeg(input).pixels);
}

TEST(BadInput, FourComponentFilesFollowTheStripMode) {
    ScratchDir scratch;
    for (bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        SyntheticJpeg spec;
        spec.components = 4;
        spec.ycck = ycck;
        spec.width = 64;
        spec.height = 40;
        spec.quality = 95;
        const Bytes input = make_jpeg(spec);
        ASSERT_FALSE(input.empty());
        Outcome o = run(input, scratch, 2);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.untouched);
        for (uint8_t strip : {0, 1}) {
            o = run(input, scratch, strip);
            EXPECT_EQ(o.status, 0);
            EXPECT_FALSE(o.untouched);
            const Decoded want = decode_jpeg(input), got = decode_jpeg(o.after);
            EXPECT_EQ(got.components, 4);
            EXPECT_TRUE(got.pixels == want.pixels);
        }
    }
}

TEST(BadInput, UnreadableOrMissingFileFailsTheProbe) {
    ScratchDir scratch;
    ImageJob job = lossless_job(100, 1);
    job = run_pipeline(scratch / "missing.jpg", job);
    EXPECT_EQ(job.status, 1);
}

}  // namespace
}  // namespace tolvar::test
