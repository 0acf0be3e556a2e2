// Animated PNG road: the loader against an independent
// composer, the frame simplifications and the frame encoder on small
// models, crafted files for every refusal and limit, and the engine on real
// animations made with apngasm from frames cut out of real images.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "apng/apng_oracle.h"
#include "codec/png_builder.h"
#include "core/apng/apng_frames.h"
#include "core/apng/apng_model.h"
#include "core/apng/apng_writer.h"
#include "core/apng/optimize_apng.h"
#include "core/job/job.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;

// ---------------------------------------------------------------- fixtures

test::RgbaImage source_image(const std::string& name) {
    return test::read_rgba(test::corpus_file("pngsuite/" + name));
}

// Frames sliding across a real image.
std::vector<test::RgbaImage> sliding(const test::RgbaImage& src, uint32_t w, uint32_t h, size_t count,
                                     uint32_t step = 3) {
    // Frame i starts at (i * step, i * step / 2) with integer division, so step 3 gives (0,0),
    // (3,1), (6,3), (9,4). A window that runs past the source is filled by crop(), which wraps
    // around the edges, so a window as large as the source still changes from frame to frame.
    std::vector<test::RgbaImage> frames;
    for (size_t i = 0; i < count; ++i)
        frames.push_back(
            test::crop(src, static_cast<uint32_t>(i * step), static_cast<uint32_t>(i * step / 2), w, h));
    return frames;
}

// The name serves both as the file name the engine is run on and as the label in failure messages,
// so it has to be unique within one set and valid in a path.
struct Fixture {
    std::string name;
    ByteVec bytes;
};

class ApngFiles : public ::testing::Test {
protected:
    // A skip in SetUp() keeps the test body from running, so tests that need apngasm use this
    // fixture, while those built from crafted chunks are plain TESTs and run without it.
    void SetUp() override {
        if (!test::have_apngasm()) GTEST_SKIP() << "apngasm is not installed";
    }
    ByteVec make(const std::vector<test::RgbaImage>& frames, test::FrameFormat format,
                 std::vector<std::string> options) {
        options.insert(options.begin(), "-z0");  // quick zlib: fixtures built at test time
        ByteVec b = test::assemble(dir_.path(), frames, format, options);
        // EXPECT and not ASSERT, because the fatal form returns without a value and so cannot be
        // used in a function that returns bytes. After a failure the caller goes on with an empty
        // file.
        EXPECT_FALSE(b.empty()) << "apngasm failed";
        return b;
    }
    // The set of real animations the engine tests run over.
    std::vector<Fixture> real_animations() {
        std::vector<Fixture> out;
        const test::RgbaImage rgba = source_image("basn6a08.png");   // 32x32 RGBA, alpha gradient
        const test::RgbaImage rgb = source_image("basn2c08.png");    // 32x32 RGB
        const test::RgbaImage gray = source_image("basn0g08.png");   // 32x32 gray
        const test::RgbaImage pal = source_image("basn3p08.png");    // 32x32 palette colours
        const test::RgbaImage clear = source_image("tbrn2c08.png");  // 32x32 with a transparent key
        // Bare numbers among the options are the frame delay as numerator and denominator, so "1",
        // "12" shows each frame for 1/12 s. The names give the kind of picture, its size and the
        // number of pictures handed to apngasm.
        out.push_back(
            {"rgba_24x20_8", make(sliding(rgba, 24, 20, 8), test::FrameFormat::rgba, {"-kc", "1", "12"})});
        out.push_back(
            {"rgb_32x32_10", make(sliding(rgb, 32, 32, 10), test::FrameFormat::rgb, {"-kc", "3", "100"})});
        out.push_back({"gray_17x31_6", make(sliding(gray, 17, 31, 6), test::FrameFormat::gray, {"-kc"})});
        out.push_back(
            {"gray_alpha_20x20_5", make(sliding(rgba, 20, 20, 5), test::FrameFormat::gray_alpha, {"-kc"})});
        out.push_back(
            {"palette_32x16_12", make(sliding(pal, 32, 16, 12), test::FrameFormat::rgb, {"1", "25"})});
        // Step 5 instead of 3: the seventh window starts at (30, 15) and wraps, so the transparent
        // areas move a good way over the canvas and pixels turn from visible to clear and back.
        out.push_back(
            {"key_transparency_32x32_7", make(sliding(clear, 32, 32, 7, 5), test::FrameFormat::rgba, {})});
        // With -f apngasm leaves the first picture out of the animation, so it becomes a default
        // image that is no frame. With -l3 the play count is 3 and not endless, which gives the
        // comparison of plays something to lose.
        out.push_back({"default_image_outside_24x24_6",
                       make(sliding(rgb, 24, 24, 6), test::FrameFormat::rgb, {"-f", "-l3"})});
        out.push_back({"one_frame_32x32", make(sliding(rgba, 32, 32, 1), test::FrameFormat::rgba, {})});
        // 300 frames of 16x16, with runs of repeated frames.
        std::vector<test::RgbaImage> many;
        // The x offset moves every third frame and the y offset every seventh. Frames 0 to 2 are
        // equal, 6 sits at (2,0), 7 and 8 at (2,1), 9 at (3,1), so runs of one, two and three
        // equal frames occur.
        for (size_t i = 0; i < 300; ++i)
            many.push_back(test::crop(pal, static_cast<uint32_t>((i / 3) % 16),
                                      static_cast<uint32_t>((i / 7) % 16), 16, 16));
        out.push_back({"palette_16x16_300", make(many, test::FrameFormat::rgb, {"1", "30"})});
        // Real icons and a wallpaper, when the wider corpus is given
        // (TOLVAR_GATHERED, filled by scripts/fetch_test_images.sh).
        const std::vector<fs::path> gathered = test::gathered_files("png");
        // Without the wider corpus the nine fixtures above are the whole set, so the tests must
        // not count on the names added below.
        if (!gathered.empty()) {
            // Both scans below look only in the folder of the first gathered file, so the icons
            // and the wallpaper have to lie side by side there.
            const fs::path icons = gathered.front().parent_path();
            std::vector<test::RgbaImage> sprites;
            for (const auto& e : fs::directory_iterator(icons)) {
                if (e.path().filename().string().find("Legacy_16x16") == std::string::npos) continue;
                test::RgbaImage img = test::read_rgba(e.path());
                // The size is checked on the decoded image and not taken from the name, because
                // the frames of one animation must agree in size and the drawing loop below
                // indexes each sprite as 16 x 16.
                if (img.width == 16 && img.height == 16) sprites.push_back(img);
            }
            if (sprites.size() >= 2)
                out.push_back({"icons_16x16", make(sprites, test::FrameFormat::rgba, {"1", "5"})});
            fs::path photo;
            // The order of a directory iterator is unspecified and the last match wins, so with
            // several wallpapers any of them may be used. The sprite order above is just as free,
            // and nothing here may depend on it.
            for (const auto& e : fs::directory_iterator(icons))
                if (e.path().filename().string().rfind("wall_", 0) == 0) photo = e.path();
            // No wallpaper gives an empty image of width 0, which fails the width test on the next
            // line, so that one condition covers a missing picture as well as a narrow one.
            const test::RgbaImage wall = photo.empty() ? test::RgbaImage{} : test::read_rgba(photo);
            if (wall.width >= 320 && !sprites.empty()) {
                // A panning photograph, and a sprite moving over a still one.
                out.push_back(
                    {"photo_pan_160x120_8", make(sliding(wall, 160, 120, 8, 6), test::FrameFormat::rgb, {})});
                const test::RgbaImage back = test::crop(wall, 40, 30, 128, 96);
                std::vector<test::RgbaImage> scene;
                for (uint32_t i = 0; i < 20; ++i) {
                    test::RgbaImage f = back;
                    const test::RgbaImage& s = sprites[i % sprites.size()];
                    // Both offsets keep the 16 x 16 sprite inside the 128 x 96 canvas: x0 stays
                    // below 112 = 128 - 16, and y0 runs from 40 to 64, so the lowest row drawn is
                    // 64 + 15 = 79. A larger sprite or a smaller background would make the copy
                    // below write outside the row or the buffer.
                    const uint32_t x0 = i * 5 % 112, y0 = 40 + (i % 5) * 6;
                    for (uint32_t y = 0; y < 16; ++y)
                        for (uint32_t x = 0; x < 16; ++x) {
                            const uint8_t* sp = &s.rgba[(y * 16 + x) * 4];
                            // Sprite pixels are either copied whole, alpha included, or left out;
                            // nothing is blended. The edge stays hard and every pixel outside the
                            // sprite keeps the exact background value, so consecutive frames
                            // differ only around the sprite's old and new places.
                            if (sp[3] > 127) std::memcpy(&f.rgba[((y0 + y) * 128 + x0 + x) * 4], sp, 4);
                        }
                    scene.push_back(f);
                }
                out.push_back(
                    {"sprite_over_photo_128x96_20", make(scene, test::FrameFormat::rgb, {"1", "15"})});
            }
        }
        return out;
    }
    // GoogleTest makes a new fixture object for each test, so each test has its own directory.
    // Within a test it is shared by the frames that make() writes and the files the engine is run
    // on.
    test::ScratchDir dir_;
};

// A job for calling the frame encoder directly, without the engine program: lossless, with one
// worker. The level is narrowed to 8 bits.
ImageJob lossless_job(unsigned level) {
    JobOptions job_asked;
    job_asked.png_mode = PngMode::lossless;
    job_asked.png_level = static_cast<uint8_t>(level);
    job_asked.worker_count = 1;
    ImageJob job(job_asked);
    return job;
}

// ----------------------------------------------------------- crafted files

ByteVec be32(uint32_t v) {
    // Most significant byte first, the order of every integer in a PNG: 258 becomes 0, 0, 1, 2.
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// The 13 bytes of an IHDR. The depth is fixed at 8 bits, and the last three zeros are compression,
// filter and no interlacing. The default type 6 is RGBA, which is what solid_rgba() produces;
// another type needs image data of its own.
ByteVec ihdr_data(uint32_t w, uint32_t h, uint8_t type = 6) {
    ByteVec d = be32(w);
    const ByteVec hh = be32(h);
    d.insert(d.end(), hh.begin(), hh.end());
    d.insert(d.end(), {8, type, 0, 0, 0});
    return d;
}

// Eight bytes: the frame count and then the number of plays, where 0 means endless. The count is
// written as given, so a test can announce more frames than the file holds.
ByteVec actl(uint32_t frames, uint32_t plays) {
    ByteVec d = be32(frames);
    const ByteVec p = be32(plays);
    d.insert(d.end(), p.begin(), p.end());
    return d;
}

// The 26 bytes of a frame control, in this order: sequence number at 0, width at 4, height at 8, x
// at 12, y at 16, delay numerator at 20, denominator at 22, dispose at 24 and blend at 25. The
// writer test below reads these offsets back. Nothing is checked here, so that refused values can
// be written too.
ByteVec fctl(uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint16_t num = 1,
             uint16_t den = 10, uint8_t dispose = 0, uint8_t blend = 0) {
    ByteVec d;
    for (uint32_t v : {seq, w, h, x, y}) {
        const ByteVec b = be32(v);
        d.insert(d.end(), b.begin(), b.end());
    }
    d.insert(d.end(), {static_cast<uint8_t>(num >> 8), static_cast<uint8_t>(num),
                       static_cast<uint8_t>(den >> 8), static_cast<uint8_t>(den), dispose, blend});
    return d;
}

// zlib data of a w x h RGBA image filled with one colour.
ByteVec solid_rgba(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    ByteVec raw;
    for (uint32_t y = 0; y < h; ++y) {
        // Each row begins with its filter type, 0 for unfiltered. A 4 x 4 image is therefore 4 *
        // (1 + 16) = 68 bytes before compression, and a row without this byte would shift all that
        // follow.
        raw.push_back(0);
        for (uint32_t x = 0; x < w; ++x) raw.insert(raw.end(), {r, g, b, a});
    }
    return test::zlib_compress(raw);
}

// Frame data outside IDAT carries its own sequence number ahead of the zlib stream, drawn from the
// same count as the frame controls. IDAT has none.
ByteVec fdat(uint32_t seq, const ByteVec& z) {
    ByteVec d = be32(seq);
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

// A valid two-frame 8x8 animation; `mutate` may change the builder steps.
ByteVec two_frames(uint16_t den2 = 10) {
    // The first frame is a red 8 x 8 shown for 1/10 s, the second a blue 4 x 4 at (2, 2) shown for
    // 3/den2 s. The sequence runs 0 (fcTL), 1 (fcTL), 2 (fdAT), as the IDAT in between takes no
    // number.
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(2, 0));
    b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255));
    b.chunk("fcTL", fctl(1, 4, 4, 2, 2, 3, den2)).chunk("fdAT", fdat(2, solid_rgba(4, 4, 0, 0, 255, 255)));
    b.iend();
    return b.bytes();
}

TEST(ApngLoader, ComposesACraftedAnimation) {
    ApngFrames f;
    ASSERT_EQ(load_apng_frames(two_frames(), &f, apng_pixel_limit()), 0);
    EXPECT_TRUE(f.complete);
    ASSERT_EQ(f.frames.size(), 2u);
    EXPECT_EQ(f.frames[1].delay_num, 3);
    // Pixel (3, 3) lies inside the blue rectangle, which covers 2 to 5 in both directions. Its
    // third byte is blue; pixel (0, 0), checked below, lies outside and must still have the red of
    // the first frame.
    const uint8_t* center = &f.frames[1].rgba[(3 * 8 + 3) * 4];
    EXPECT_EQ(center[2], 255);
    EXPECT_EQ(f.frames[1].rgba[0], 255) << "outside the rectangle the first frame stays";
}

// The denominator 0 is resolved while loading: 3/0 comes out as 3/100, so code that works on
// loaded frames can add and compare delays without a case for 0.
TEST(ApngLoader, ZeroDelayDenominatorMeansHundredths) {
    ApngFrames f;
    ASSERT_EQ(load_apng_frames(two_frames(0), &f, apng_pixel_limit()), 0);
    EXPECT_EQ(f.frames[1].delay_num, 3);
    EXPECT_EQ(f.frames[1].delay_den, 100);
}

TEST(ApngLoader, FrameOutsideTheCanvasEndsReading) {
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(3, 0));
    b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255));
    b.chunk("fcTL", fctl(1, 4, 4, 2, 2)).chunk("fdAT", fdat(2, solid_rgba(4, 4, 0, 0, 255, 255)));
    // This rectangle starts at x 6 and is 4 wide, so it would end at 10 on a canvas of 8. Its
    // sequence numbers and data are in order, which leaves the position as the only reason to
    // stop.
    b.chunk("fcTL", fctl(3, 4, 4, 6, 0)).chunk("fdAT", fdat(4, solid_rgba(4, 4, 0, 255, 0, 255)));
    b.iend();
    ApngFrames f;
    // The result alone does not tell that a file was read to its end: it is 0 here although the
    // third frame is missing. A caller that must not lose frames has to look at `complete` too.
    EXPECT_EQ(load_apng_frames(b.bytes(), &f, apng_pixel_limit()), 0);
    EXPECT_EQ(f.frames.size(), 2u) << "the frames before it are read";
    EXPECT_FALSE(f.complete);
    EXPECT_EQ(f.stop, ApngStop::bad_frame_control);
}

TEST(ApngLoader, RefusesOutOfOrderSequenceNumbers) {
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(2, 0));
    b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255));
    // After 0 the next number should be 1, but the fcTL carries 2 and its fdAT carries 1. Both
    // numbers exist in the file, so it takes a check of the order and not just of the set to
    // notice.
    b.chunk("fcTL", fctl(2, 4, 4, 2, 2)).chunk("fdAT", fdat(1, solid_rgba(4, 4, 0, 0, 255, 255)));
    b.iend();
    ApngFrames f;
    load_apng_frames(b.bytes(), &f, apng_pixel_limit());
    EXPECT_FALSE(f.complete);
    EXPECT_EQ(f.stop, ApngStop::bad_sequence);
}

TEST(ApngLoader, RefusesFdatBeforeItsFctl) {
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(2, 0));
    b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255));
    // The sequence numbers 1 and 2 are in order here, so only the place of the chunk is at fault:
    // the first frame already has its data in IDAT, and no fcTL has opened a second one yet.
    b.chunk("fdAT", fdat(1, solid_rgba(4, 4, 0, 0, 255, 255))).chunk("fcTL", fctl(2, 4, 4, 2, 2));
    b.iend();
    ApngFrames f;
    load_apng_frames(b.bytes(), &f, apng_pixel_limit());
    EXPECT_FALSE(f.complete);
    EXPECT_EQ(f.stop, ApngStop::data_out_of_place);
}

TEST(ApngLoader, RefusesAFrameCountThatDiffersFromAcTL) {
    test::PngBuilder b;
    // Five frames are announced and one follows. Each chunk is well formed by itself, so the
    // mismatch shows only once the frames have been counted.
    b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(5, 0));
    b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255)).iend();
    ApngFrames f;
    load_apng_frames(b.bytes(), &f, apng_pixel_limit());
    EXPECT_FALSE(f.complete);
}

TEST(ApngLoader, RefusesDisposeAndBlendOutOfRange) {
    for (int which = 0; which < 2; ++which) {
        test::PngBuilder b;
        b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(2, 0));
        b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255));
        // The first pass writes dispose 3 and the second blend 2, each one past the last defined
        // value (dispose 0 to 2, blend 0 to 1), while the other field stays 0. The rectangle
        // itself fits, so it cannot be the cause of the stop.
        b.chunk("fcTL", fctl(1, 4, 4, 0, 0, 1, 10, which == 0 ? 3 : 0, which == 1 ? 2 : 0));
        b.chunk("fdAT", fdat(2, solid_rgba(4, 4, 0, 0, 255, 255))).iend();
        ApngFrames f;
        load_apng_frames(b.bytes(), &f, apng_pixel_limit());
        EXPECT_EQ(f.stop, ApngStop::bad_frame_control);
    }
}

// Ten thousand frame controls without data on a huge canvas: a file of a
// few hundred kilobytes that would ask for terabytes of canvases.
ByteVec many_empty_frames(uint32_t edge) {
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(edge, edge)).chunk("acTL", actl(10000, 0));
    uint32_t seq = 0;
    for (int i = 0; i < 10000; ++i) {
        b.chunk("fcTL", fctl(seq++, 1, 1, 0, 0));
        // The chunk holds its sequence number and no image data at all, so 10000 frames use the
        // numbers 0 to 19999 and stay tiny on disk. The file has no IDAT either.
        b.chunk("fdAT", be32(seq++));
    }
    b.iend();
    return b.bytes();
}

TEST(ApngLoader, TooManyPixelsAreRefusedBeforeAnyCanvas) {
    // Even the smallest edge asks for 1024 * 1024 * 10000, about 10.5 thousand million pixels or
    // 42 GB as RGBA. The product of canvas and frame count is what has to be limited; 1024 x 1024
    // alone is an ordinary image.
    for (uint32_t edge : {16384u, 16000u, 1024u}) {
        const ByteVec file = many_empty_frames(edge);
        // The clock starts after the file has been built, so the two seconds cover the loader
        // alone. A loader that cleared or composed canvases before it refused would hardly stay
        // within them.
        const auto start = std::chrono::steady_clock::now();
        ApngFrames f;
        EXPECT_EQ(load_apng_frames(file, &f, apng_pixel_limit()), -1) << edge;
        EXPECT_EQ(f.stop, ApngStop::too_large) << edge;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST(ApngLoader, MoreThan65535FramesAreRefusedBeforeAnyCanvas) {
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(1, 1)).chunk("acTL", actl(70000, 0));
    // On a 1 x 1 canvas 70000 frames are only 70000 pixels, so this case is about the number of
    // frames and not about the canvas. The numbers run on without a gap, which rules out a
    // sequence error.
    for (uint32_t i = 0; i < 70000; ++i) b.chunk("fcTL", fctl(i, 1, 1, 0, 0));
    b.iend();
    ApngFrames f;
    EXPECT_EQ(load_apng_frames(b.bytes(), &f, apng_pixel_limit()), -1);
    EXPECT_EQ(f.stop, ApngStop::too_large);
}

TEST(ApngLoader, ChunkLongerThanTheLimitEndsReading) {
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(1, 0));
    b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255));
    // One byte over the limit, in a chunk type that means nothing to an animation: the length
    // counts whatever the type is. The only frame is already complete before it, and the result is
    // still -1.
    b.chunk("zzZz", ByteVec(apng_max_chunk + 1, 0)).iend();
    ApngFrames f;
    EXPECT_EQ(load_apng_frames(b.bytes(), &f, apng_pixel_limit()), -1);
    EXPECT_EQ(f.stop, ApngStop::chunk_too_long);
}

TEST(ApngLoader, RefusesAWrongCrcOnFrameData) {
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(2, 0));
    b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255));
    b.chunk("fcTL", fctl(1, 4, 4, 2, 2))
        .chunk("fdAT", fdat(2, solid_rgba(4, 4, 0, 0, 255, 255)), true)
        .iend();
    ApngFrames f;
    load_apng_frames(b.bytes(), &f, apng_pixel_limit());
    EXPECT_FALSE(f.complete);
    EXPECT_EQ(f.stop, ApngStop::bad_crc);
}

TEST(ApngLoader, TruncatedFileIsNotComplete) {
    ByteVec file = two_frames();
    // IEND takes 12 bytes, so cutting 20 also removes the CRC of the last fdAT and the final 4
    // bytes of its data. The second frame itself is damaged, not just the end mark.
    file.resize(file.size() - 20);
    ApngFrames f;
    EXPECT_EQ(load_apng_frames(file, &f, apng_pixel_limit()), -1);
    EXPECT_FALSE(f.complete);
}

TEST(ApngLoader, BlendOverUsesTheIntegerRule) {
    uint8_t canvas[4] = {200, 100, 50, 128};
    const uint8_t s[4] = {10, 20, 30, 64};
    compose_frame(canvas, 1, s, 0, 0, 1, 1, 1);
    // Source and canvas are weighted by alpha in whole numbers: g = 64 * 255 = 16320, h = 191 *
    // 128 = 24448, l = 40768. Red is (163200 + 4889600) / 40768 = 123 and alpha 40768 / 255 = 159,
    // both cut and not rounded. Rounding would give 124 and 160 and no longer match.
    const unsigned g = 64 * 255, h = (255 - 64) * 128, l = g + h;
    EXPECT_EQ(canvas[0], (10 * g + 200 * h) / l);
    EXPECT_EQ(canvas[3], l / 255);
}

TEST_F(ApngFiles, LoaderAgreesWithTheIndependentComposer) {
    for (const Fixture& fx : real_animations()) {
        ApngFrames f;
        const int r = load_apng_frames(fx.bytes, &f, apng_pixel_limit());
        ASSERT_GE(r, 0) << fx.name;
        ASSERT_TRUE(f.complete) << fx.name;
        const test::OracleAnimation o = test::compose_apng(fx.bytes);
        ASSERT_TRUE(o.ok) << fx.name;
        ASSERT_EQ(f.frames.size(), o.frames.size()) << fx.name;
        for (size_t i = 0; i < o.frames.size(); ++i) {
            const auto& a = f.frames[i].rgba;
            const auto& b = o.frames[i].rgba;
            // Asserted before the loop, because the loop is bounded by one buffer and indexes
            // both.
            ASSERT_EQ(a.size(), b.size());
            for (size_t p = 0; p < a.size(); p += 4) {
                ASSERT_EQ(a[p + 3], b[p + 3]) << fx.name << " frame " << i << " pixel " << p / 4;
                // The colour below alpha 0 cannot be seen, and the two composers may leave
                // different values there, so only the alpha of such pixels is compared.
                if (a[p + 3]) {
                    ASSERT_EQ(std::memcmp(&a[p], &b[p], 3), 0) << fx.name << " frame " << i;
                }
            }
            // The delays are compared as fractions by cross multiplication, so 1/10 equals 10/100
            // and no rounding comes in. The 64-bit type keeps the products from overflowing.
            EXPECT_EQ(uint64_t{f.frames[i].delay_num} * o.frames[i].den,
                      o.frames[i].num * f.frames[i].delay_den);
        }
    }
}

// ------------------------------------------------------ frame simplifications

AnimationModel rgba_model(uint32_t w, uint32_t h, size_t frames) {
    // All pixels start as zero, so the frames are identical and fully clear until a test paints
    // them, and each lasts 1/10 s. The pixels are packed without filter bytes; colour type 6 and 4
    // bytes per pixel have to change together.
    AnimationModel m;
    m.width = w;
    m.height = h;
    m.color_type = 6;
    m.bpp = 4;
    for (size_t i = 0; i < frames; ++i) m.frames.push_back(AnimFrame{ByteVec(size_t{w} * h * 4, 0), 1, 10});
    return m;
}

TEST(ApngModel, IdenticalFramesMergeWithSummedDelay) {
    AnimationModel m = rgba_model(2, 2, 4);
    m.frames[0].delay_num = 1, m.frames[0].delay_den = 10;
    m.frames[1].delay_num = 1, m.frames[1].delay_den = 3;
    m.frames[2].delay_num = 7, m.frames[2].delay_den = 100;
    m.frames[3].delay_num = 0, m.frames[3].delay_den = 100;
    // All four frames are still blank, so they form one run. The merge works in place on the
    // model, keeps one frame and adds the delays up in it; the last frame adds 0 and must not
    // disturb the sum.
    merge_identical_frames(m);
    ASSERT_EQ(m.frames.size(), 1u);
    // 1/10 + 1/3 + 7/100 + 0 = 30/300 + 100/300 + 21/300 = 151/300
    EXPECT_EQ(m.frames[0].delay_num, 151);
    // 300 is the least common multiple of 10, 3 and 100. Simply multiplying the denominators would
    // give 300000 with the last frame, which does not fit the 16 bits a delay has in the file.
    EXPECT_EQ(m.frames[0].delay_den, 300);
}

TEST(ApngModel, DelaysAreExactFractions) {
    uint16_t n = 0, d = 0;
    ASSERT_TRUE(add_delays(1, 10, 1, 10, &n, &d));
    EXPECT_EQ(n, 2);
    // Equal denominators are kept as they are: 1/10 + 1/10 stays 2/10 and is not reduced to 1/5.
    // Different ones go to their least common multiple, as 1/4 + 1/6 = 3/12 + 2/12 = 5/12 below.
    EXPECT_EQ(d, 10);
    ASSERT_TRUE(add_delays(1, 4, 1, 6, &n, &d));
    EXPECT_EQ(n, 5);
    EXPECT_EQ(d, 12);
    // The two denominators share no factor, so the exact sum needs 65521 * 65519, about 4.3
    // thousand million, as its denominator. The function reports failure and does not round.
    EXPECT_FALSE(add_delays(1, 65521, 1, 65519, &n, &d)) << "a sum that does not fit keeps the frames apart";
}

TEST(ApngModel, RgbaWithFortyColoursBecomesAPaletteWithClearEntriesFirst) {
    AnimationModel m = rgba_model(10, 10, 3);
    for (size_t f = 0; f < 3; ++f)
        for (size_t i = 0; i < 100; ++i) {
            uint8_t* p = &m.frames[f].pixels[i * 4];
            // 40 colours in all: the frames show them in different places.
            const unsigned c = static_cast<unsigned>((i + f * 7) % 40);
            // Colours 0 to 2 are clear with red 0, 50 and 100 hidden below. Of the other 37, the
            // seven divisible by 5 (5, 10 ... 35) get alpha 128 and thirty stay opaque, so the
            // palette has clear, half clear and opaque entries to put in order.
            if (c < 3) {
                p[0] = static_cast<uint8_t>(c * 50), p[3] = 0;  // clear, different hidden colours
            } else {
                p[0] = static_cast<uint8_t>(c * 6), p[1] = static_cast<uint8_t>(255 - c * 5), p[2] = 9;
                p[3] = c % 5 == 0 ? 128 : 255;
            }
        }
    // The pictures are expanded to RGBA before the reduction, because that rewrites pixels,
    // palette and colour type in place and leaves nothing to compare with afterwards.
    const std::vector<ByteVec> before = [&] {
        std::vector<ByteVec> v;
        for (const AnimFrame& f : m.frames) v.push_back(frame_to_rgba(m, f));
        return v;
    }();
    reduce_frame_colors(m);
    ASSERT_EQ(m.color_type, 3u);
    ASSERT_FALSE(m.trns.empty());
    EXPECT_EQ(m.trns[0], 0) << "the transparent entry comes first";
    // Alpha must not fall along the table. With the opaque entries at the end, tRNS can stop
    // early, since PNG takes palette entries beyond its length as opaque.
    for (size_t i = 1; i < m.trns.size(); ++i) EXPECT_LE(m.trns[i - 1], m.trns[i]);
    EXPECT_NE(m.trns.back(), 255) << "tRNS ends at the last entry that is not opaque";
    // An upper bound and not an exact count: the three clear colours look the same, so they may
    // share one entry, which would leave 38.
    EXPECT_LE(m.palette.size() / 3, 40u);
    for (size_t f = 0; f < 3; ++f) {
        const ByteVec after = frame_to_rgba(m, m.frames[f]);
        for (size_t p = 0; p < after.size(); p += 4) {
            ASSERT_EQ(after[p + 3], before[f][p + 3]);
            if (after[p + 3]) {
                ASSERT_EQ(std::memcmp(&after[p], &before[f][p], 3), 0);
            }
        }
    }
}

// A frame that begins with black at alpha 1: its packed colour is the value
// a run-length cache of the last colour might start from, and the first
// pixel must still get its own palette entry, not the first one.
TEST(ApngModel, AFirstPixelOfBlackAtAlphaOneKeepsItsOwnEntry) {
    AnimationModel m = rgba_model(4, 4, 2);
    for (size_t f = 0; f < 2; ++f)
        for (size_t i = 0; i < 16; ++i) {
            uint8_t* p = &m.frames[f].pixels[i * 4];
            if (i == 0) {
                p[3] = 1;  // black, nearly clear
            } else if (i % 3 == 0) {
                p[3] = 0;
            } else {
                p[0] = static_cast<uint8_t>(40 * (i % 5)), p[1] = static_cast<uint8_t>(f * 90), p[3] = 255;
            }
        }
    std::vector<ByteVec> before;
    for (const AnimFrame& f : m.frames) before.push_back(frame_to_rgba(m, f));
    reduce_frame_colors(m);
    ASSERT_EQ(m.color_type, 3u);
    for (size_t f = 0; f < 2; ++f) {
        const ByteVec after = frame_to_rgba(m, m.frames[f]);
        // The model also has fully clear pixels, whose entry sorts ahead of alpha 1. If the first
        // pixel wrongly took entry 0 it would read back with alpha 0, so checking this one byte is
        // enough.
        EXPECT_EQ(after[3], 1) << "frame " << f << ": the first pixel's alpha";
    }
}

TEST(ApngModel, OpaqueRgbWithHundredColoursGetsAnUnusedClearEntryZero) {
    AnimationModel m;
    m.width = 10, m.height = 10, m.color_type = 2, m.bpp = 3;
    for (int f = 0; f < 2; ++f) {
        AnimFrame fr;
        for (int i = 0; i < 100; ++i)
            fr.pixels.insert(fr.pixels.end(), {static_cast<uint8_t>(((i + f * 13) % 100) * 2), 5, 77});
        m.frames.push_back(fr);
    }
    reduce_frame_colors(m);
    ASSERT_EQ(m.color_type, 3u);
    // 100 colours and one extra clear entry at index 0. Since tRNS has a single byte, the entries
    // after it are all opaque, and because no pixel uses index 0, it stays free to mean
    // transparent.
    EXPECT_EQ(m.palette.size() / 3, 101u);
    ASSERT_EQ(m.trns.size(), 1u);
    EXPECT_EQ(m.trns[0], 0);
    for (const AnimFrame& f : m.frames)
        for (uint8_t v : f.pixels) EXPECT_NE(v, 0) << "entry 0 is not used";
}

TEST(ApngModel, ManyGrayLevelsWithClearPixelsBecomeGrayWithAKey) {
    AnimationModel m = rgba_model(16, 16, 1);
    for (size_t i = 0; i < 256; ++i) {
        uint8_t* p = &m.frames[0].pixels[i * 4];
        // The first 200 pixels show the grays 0 to 199. The other 56 are clear but hide gray 0,
        // the same as a visible black pixel. A key marks a gray value and not a pixel, so the
        // clear ones must move to a value that no visible pixel has, here 200.
        const uint8_t g = static_cast<uint8_t>(i < 200 ? i : 0);
        p[0] = p[1] = p[2] = g;
        p[3] = i < 200 ? 255 : 0;
    }
    reduce_frame_colors(m);
    EXPECT_EQ(m.color_type, 0u);
    // The key of a gray image is one 16-bit sample even at depth 8, so the two bytes are 0 and the
    // gray value.
    ASSERT_EQ(m.trns.size(), 2u);
    EXPECT_EQ(m.trns[1], 200) << "the first gray no visible pixel uses";
}

TEST(ApngModel, TransparentKeyForGrayAndRgb) {
    AnimationModel g;
    g.width = 2, g.height = 1, g.color_type = 0, g.bpp = 1;
    // The grays 0 and 1 are in use, so the first free value, 2, becomes the key. The model is only
    // one pixel high and two wide, which lets the expected value be read off directly.
    g.frames.push_back(AnimFrame{{0, 1}, 1, 10});
    add_transparent_key(g);
    EXPECT_EQ(g.trns, (ByteVec{0, 2}));
    AnimationModel c;
    c.width = 1, c.height = 1, c.color_type = 2, c.bpp = 3;
    c.frames.push_back(AnimFrame{{0, 0, 0}, 1, 10});
    add_transparent_key(c);
    EXPECT_EQ(c.trns, (ByteVec{0, 0, 0, 0, 0, 16})) << "code 1: R 0, G 0, B 16";
}

// ------------------------------------------------------------ frame encoder

TEST(ApngWriter, OneFrameIsAPlainPng) {
    AnimationModel m = rgba_model(4, 4, 1);
    ByteVec out;
    ImageJob job = lossless_job(1);
    ASSERT_EQ(write_apng(out, m, 0, {}, &job), 0u);
    std::vector<std::string> types;
    for (const auto& c : test::parse_chunks(out)) types.push_back(c.type);
    // With a single frame there is nothing to animate, so neither acTL nor fcTL is written. The
    // delay of the frame is lost with them.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(ApngWriter, SequenceNumbersRunAcrossFctlAndFdat) {
    AnimationModel m = rgba_model(6, 6, 4);
    // Frame f paints pixel 2 * f opaque with red 99 and leaves the rest clear. On a canvas 6 wide
    // these are pixels 0, 2 and 4 of the first row, and for frame 3 the first pixel of the second
    // row.
    for (size_t f = 0; f < 4; ++f) m.frames[f].pixels[f * 8 + 3] = 255, m.frames[f].pixels[f * 8] = 99;
    m.frames[2] = m.frames[1];  // two identical consecutive frames: a 1x1 rectangle
    ByteVec out;
    ImageJob job = lossless_job(1);
    ASSERT_EQ(write_apng(out, m, 7, {}, &job), 0u);
    uint32_t expected = 0;
    std::vector<std::string> types;
    std::vector<test::Chunk> fctls;
    for (const auto& c : test::parse_chunks(out)) {
        types.push_back(c.type);
        if (c.type == "fcTL" || c.type == "fdAT") {
            const uint32_t seq = uint32_t{c.data[0]} << 24 | c.data[1] << 16 | c.data[2] << 8 | c.data[3];
            // Only fcTL and fdAT advance the count, so the four frames use 0 for the first and
            // then 1 and 2, 3 and 4, 5 and 6. One counter per chunk type would fail here.
            EXPECT_EQ(seq, expected++);
        }
        if (c.type == "fcTL") fctls.push_back(c);
        if (c.type == "acTL") {
            EXPECT_EQ(c.data[7], 7) << "plays kept";
        }
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT",
                                               "fcTL", "fdAT", "IEND"}));
    ASSERT_EQ(fctls.size(), 4u);
    // Offset 24 is the dispose byte and 25 the blend byte; 7 and 11, used below, are the low bytes
    // of width and height.
    EXPECT_EQ(fctls[3].data[24], 0) << "last frame disposes none";
    EXPECT_EQ(fctls[2].data[7], 1u);
    EXPECT_EQ(fctls[2].data[11], 1u) << "an unchanged frame is a 1 x 1 rectangle";
    for (const auto& c : fctls) {
        EXPECT_EQ(c.data[25], 0) << "RGBA frames blend source";
        EXPECT_NE(c.data[24], 1) << "RGBA frames dispose none or previous";
    }
    const test::OracleAnimation o = test::compose_apng(out);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.frames.size(), 4u);
    // Here all four bytes of each pixel are compared, also for clear pixels. That works because
    // the clear pixels of the model are all zero. The writer keeps the repeated frame as a frame
    // of its own; joining is a separate step.
    for (size_t f = 0; f < 4; ++f) EXPECT_EQ(o.frames[f].rgba, m.frames[f].pixels) << f;
}

TEST(ApngWriter, ZlibWindowShrinksToTheData) {
    ByteVec z = {0x78, 0xDA, 1, 2, 3};
    shrink_zlib_window(z, 100);
    // The high four bits of the first byte give the window as 2 to the power of (value + 8). 0
    // means 256 bytes, the smallest window, and enough for 100 bytes of data.
    EXPECT_EQ(z[0] >> 4, 0);
    // A zlib header read as one 16-bit number must be a multiple of 31 (0x78DA = 30938 = 31 *
    // 998), so a change of the first byte needs a new check value in the second, or decoders
    // reject the stream.
    EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0);
    ByteVec big = {0x78, 0xDA, 1, 2, 3};
    shrink_zlib_window(big, 40000);
    // 0x78 already stands for 32768 bytes, the largest window of the format, so 40000 bytes of
    // data leave nothing to shrink.
    EXPECT_EQ(big[0], 0x78);
}

TEST(ApngWriter, PaletteBlendOverNeverUsesTheTransparentIndexForAChangedPixel) {
    AnimationModel m;
    m.width = 4, m.height = 4, m.color_type = 3, m.bpp = 1;
    // Entry 0 is clear black, entry 1 red and entry 2 green. The single tRNS byte covers entry 0
    // only.
    m.palette = {0, 0, 0, 255, 0, 0, 0, 255, 0};
    m.trns = {0};
    ByteVec a(16, 1), b(16, 1), c(16, 1);
    // Pixel 5 turns from red to green in the second frame and stays so in the third, where pixel 6
    // goes from red to clear. Blending over leaves the canvas as it is under a clear pixel, so the
    // third frame has to reach its picture in another way.
    b[5] = 2;
    c[5] = 2;
    c[6] = 0;  // becomes clear: over cannot draw it
    m.frames = {AnimFrame{a, 1, 10}, AnimFrame{b, 1, 10}, AnimFrame{c, 1, 10}};
    ByteVec out;
    ImageJob job = lossless_job(2);
    ASSERT_EQ(write_apng(out, m, 0, {}, &job), 0u);
    const test::OracleAnimation o = test::compose_apng(out);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.frames.size(), 3u);
    for (size_t f = 0; f < 3; ++f) EXPECT_EQ(o.frames[f].rgba, frame_to_rgba(m, m.frames[f])) << f;
}

// ------------------------------------------------------------- the engine

int run_core(const std::vector<std::string>& args) {
    // The engine runs as a separate program, so these tests see only its exit code and the files
    // it leaves behind.
    std::vector<std::string> argv = {TOLVAR_CORE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv);
}

TEST_F(ApngFiles, LosslessRunsKeepTheAnimationAndShrinkIt) {
    size_t before_total = 0, after_total = 0;
    for (const Fixture& fx : real_animations()) {
        for (const char* level : {"-png-s1", "-png-s4"}) {
            const fs::path file = dir_ / (fx.name + ".png");
            // The engine replaces the file in place, so the original is written again for each
            // level. Otherwise the second level would start from the result of the first.
            test::write_file(file, fx.bytes);
            if (std::getenv("APNG_KEEP")) test::write_file("/tmp/apng_" + fx.name + ".png", fx.bytes);
            ASSERT_EQ(run_core({"-run", "-l", "-strip", level, file.string()}), 0) << fx.name;
            const ByteVec out = test::read_file(file);
            EXPECT_LE(out.size(), fx.bytes.size()) << fx.name;
            const test::OracleAnimation in = test::compose_apng(fx.bytes);
            const test::OracleAnimation res = test::compose_apng(out);
            std::string why;
            EXPECT_TRUE(test::same_timeline(in, res, &why)) << fx.name << " " << level << ": " << why;
            // A default image outside the animation is kept, pixel for pixel.
            ASSERT_EQ(in.default_image.empty(), res.default_image.empty()) << fx.name;
            for (size_t p = 0; p < in.default_image.size(); p += 4) {
                ASSERT_EQ(in.default_image[p + 3], res.default_image[p + 3]) << fx.name;
                if (in.default_image[p + 3]) {
                    ASSERT_EQ(std::memcmp(&in.default_image[p], &res.default_image[p], 3), 0) << fx.name;
                }
            }
            // Equal frames may be joined into one, which is then a plain PNG without an acTL and
            // so without a play count. The counts are compared only when both files are still
            // animations.
            if (in.frames.size() > 1 && res.frames.size() > 1) {
                EXPECT_EQ(in.plays, res.plays) << fx.name;
            }
            // The totals take only the quick level, so each animation counts once. A strict gain
            // is asked for here, while both levels must at least not grow the file.
            if (std::string(level) == "-png-s1") {
                before_total += fx.bytes.size();
                after_total += out.size();
                EXPECT_LT(out.size(), fx.bytes.size()) << fx.name << " did not shrink";
            }
        }
    }
    EXPECT_LT(after_total, before_total) << "the engine must do real work on animations";
}

TEST_F(ApngFiles, DefaultRunsShrinkAndKeepFrames) {
    for (const Fixture& fx : real_animations()) {
        const fs::path file = dir_ / (fx.name + ".png");
        test::write_file(file, fx.bytes);
        // Without -l the colours may change, so the pictures are not compared, only the size of
        // the file, the width and the number of frames.
        ASSERT_EQ(run_core({"-run", "-png-s2", file.string()}), 0) << fx.name;
        const ByteVec out = test::read_file(file);
        EXPECT_LE(out.size(), fx.bytes.size()) << fx.name;
        const test::OracleAnimation in = test::compose_apng(fx.bytes);
        const test::OracleAnimation res = test::compose_apng(out);
        ASSERT_TRUE(res.ok) << fx.name;
        EXPECT_EQ(res.width, in.width);
        EXPECT_LE(res.frames.size(), in.frames.size());
        // Every animation shrinks in a default run (a lossy choice that does
        // not pay gives way to the lossless one).
        if (in.has_actl) {
            EXPECT_LT(out.size(), fx.bytes.size()) << fx.name;
        }
        // Joining may drop some frames, but the fixtures with more than three have differing
        // pictures, so a result with one frame would mean the animation was lost.
        if (in.frames.size() > 3) {
            EXPECT_GT(res.frames.size(), 1u) << fx.name;
        }
    }
}

TEST_F(ApngFiles, SeveralAnimationsInOneRunOnSeveralThreads) {
    // The animated files of a run take turns under one lock; each comes out
    // whole, and the still files beside them go on as usual.
    const fs::path folder = dir_ / "run";
    fs::create_directories(folder);
    std::vector<Fixture> all = real_animations();
    for (const Fixture& fx : all) test::write_file(folder / (fx.name + ".png"), fx.bytes);
    test::write_file(folder / "still.png", test::read_file(test::corpus_file("pngsuite/basn2c08.png")));
    // The folder is passed instead of the single files, so the program collects them itself and
    // spreads them over its workers. Animated and still files are mixed on purpose.
    ASSERT_EQ(run_core({"-run", "-l", "-png-s1", "-process=4", folder.string()}), 0);
    for (const Fixture& fx : all) {
        const ByteVec out = test::read_file(folder / (fx.name + ".png"));
        std::string why;
        EXPECT_TRUE(test::same_timeline(test::compose_apng(fx.bytes), test::compose_apng(out), &why))
            << fx.name << ": " << why;
        EXPECT_LT(out.size(), fx.bytes.size()) << fx.name;
    }
}

TEST_F(ApngFiles, IdenticalFramesBecomeOneFrameWithTheSummedDelay) {
    // apngasm joins equal frames itself, so this file is put together by hand:
    // five full frames of one real picture, 1/8 s each.
    const test::RgbaImage pic = test::crop(source_image("basn2c08.png"), 3, 5, 20, 20);
    ByteVec raw;
    for (uint32_t y = 0; y < 20; ++y) {
        raw.push_back(0);
        // A row of 20 RGBA pixels is 80 bytes, and it follows its filter byte 0. All five frames
        // use the same compressed data.
        raw.insert(raw.end(), pic.rgba.begin() + y * 80, pic.rgba.begin() + (y + 1) * 80);
    }
    const ByteVec z = test::zlib_compress(raw);
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(20, 20)).chunk("acTL", actl(5, 0));
    uint32_t seq = 0;
    b.chunk("fcTL", fctl(seq++, 20, 20, 0, 0, 1, 8)).idat(z);
    // The first frame took number 0 and has its data in IDAT. Each later one takes two numbers,
    // one for fcTL and one for fdAT, which ends at 8.
    for (int i = 1; i < 5; ++i) {
        b.chunk("fcTL", fctl(seq++, 20, 20, 0, 0, 1, 8));
        b.chunk("fdAT", fdat(seq++, z));
    }
    b.iend();
    const ByteVec file = b.bytes();
    ApngFrames loaded;
    ASSERT_EQ(load_apng_frames(file, &loaded, apng_pixel_limit()), 0);
    // The loader hands over repeated frames as they are. Joining them is the job of
    // merge_identical_frames(), which is called on its own below.
    ASSERT_EQ(loaded.frames.size(), 5u);
    AnimationModel m;
    m.width = 20, m.height = 20;
    for (const auto& d : loaded.frames) m.frames.push_back(AnimFrame{d.rgba, d.delay_num, d.delay_den});
    merge_identical_frames(m);
    ASSERT_EQ(m.frames.size(), 1u);
    // Five times 1/8 s is 5/8 s. The sum is checked on the model because the file the engine
    // writes below is a plain PNG and has no place for a delay.
    EXPECT_EQ(m.frames[0].delay_num, 5);
    EXPECT_EQ(m.frames[0].delay_den, 8);

    const fs::path path = dir_ / "same.png";
    test::write_file(path, file);
    ASSERT_EQ(run_core({"-run", "-l", "-png-s1", path.string()}), 0);
    const ByteVec out = test::read_file(path);
    ASSERT_LT(out.size(), file.size());
    const test::OracleAnimation res = test::compose_apng(out);
    ASSERT_TRUE(res.ok);
    EXPECT_FALSE(res.has_actl) << "one frame is a plain PNG";
    ASSERT_EQ(res.frames.size(), 1u);
    EXPECT_EQ(res.frames[0].rgba, loaded.frames[0].rgba);
}

TEST_F(ApngFiles, TwoRunsOfEqualFramesKeepTheirTimes) {
    const test::RgbaImage src = source_image("basn6a08.png");
    const test::RgbaImage a = test::crop(src, 0, 0, 16, 16), c = test::crop(src, 9, 4, 16, 16);
    std::vector<ByteVec> z;
    for (const auto* pic : {&a, &c}) {
        ByteVec raw;
        for (uint32_t y = 0; y < 16; ++y) {
            raw.push_back(0);
            raw.insert(raw.end(), pic->rgba.begin() + y * 64, pic->rgba.begin() + (y + 1) * 64);
        }
        z.push_back(test::zlib_compress(raw));
    }
    test::PngBuilder b;
    b.chunk("IHDR", ihdr_data(16, 16)).chunk("acTL", actl(5, 3));
    uint32_t seq = 0;
    const int pick[5] = {0, 0, 1, 1, 1};
    // The first run lasts 1/10 + 1/3 = 13/30 s. The second lasts 1/7 + 1/100 + 1/100 = 57/350 s,
    // where the denominator 0 counts as 100. Mixed denominators make any rounding in the sums show
    // up.
    const uint16_t den[5] = {10, 3, 7, 0, 100};
    for (int i = 0; i < 5; ++i) {
        b.chunk("fcTL", fctl(seq++, 16, 16, 0, 0, 1, den[i]));
        if (i == 0)
            b.idat(z[pick[i]]);
        else
            b.chunk("fdAT", fdat(seq++, z[pick[i]]));
    }
    b.iend();
    const fs::path path = dir_ / "runs.png";
    test::write_file(path, b.bytes());
    ASSERT_EQ(run_core({"-run", "-l", "-png-s1", path.string()}), 0);
    const ByteVec out = test::read_file(path);
    ASSERT_LT(out.size(), b.bytes().size());
    const test::OracleAnimation in = test::compose_apng(b.bytes()), res = test::compose_apng(out);
    std::string why;
    // The timeline check joins equal pictures on both sides first, so five frames against two can
    // match, but only if each run keeps its exact total time.
    EXPECT_TRUE(test::same_timeline(in, res, &why)) << why;
    EXPECT_EQ(res.frames.size(), 2u);
    EXPECT_EQ(res.plays, 3u);
}

// Animations assembled from a game's frames (tests/data/real/apng): lossless
// runs at the quickest and the strongest level keep every frame with its
// timing and never grow a file, and the strongest level shrinks each.
TEST(ApngRealFiles, LosslessRunsKeepTheTimelineAndLevelFourShrinks) {
    test::ScratchDir dir;
    for (const fs::path& source : test::corpus_files("real/apng", ".png")) {
        const ByteVec bytes = test::read_file(source);
        const test::OracleAnimation in = test::compose_apng(bytes);
        ASSERT_TRUE(in.ok) << source;
        // A file with a single frame would pass the checks below without testing any animation, so
        // the data set itself is checked first.
        ASSERT_GT(in.frames.size(), 1u) << source;
        for (const std::string level : {"-png-s1", "-png-s4"}) {
            SCOPED_TRACE(source.filename().string() + " " + level);
            const fs::path file = dir / source.filename().string();
            test::write_file(file, bytes);
            ASSERT_EQ(run_core({"-run", "-l", "-strip", level, file.string()}), 0);
            const ByteVec out = test::read_file(file);
            EXPECT_LE(out.size(), bytes.size());
            std::string why;
            EXPECT_TRUE(test::same_timeline(in, test::compose_apng(out), &why)) << why;
            if (level == "-png-s4") {
                EXPECT_LT(out.size(), bytes.size()) << "level 4 did not shrink it";
            }
        }
    }
}

TEST_F(ApngFiles, ResizedFramesComeOutAtTheNewSize) {
    // Frames cut from a real photograph, so that the smaller file wins.
    fs::path photo;
    for (const auto& e : fs::directory_iterator(test::corpus_dir() / "real" / "png"))
        if (e.path().filename().string().rfind("wall_", 0) == 0) photo = e.path();
    ASSERT_FALSE(photo.empty()) << "no wall_*.png photograph in the corpus's real/png";
    const test::RgbaImage src = test::read_rgba(photo);
    // The last of the four windows starts at x 45 and is 120 wide, so it ends at 165. A photograph
    // wider than 200 therefore never wraps sideways, which would put a hard seam into the picture.
    ASSERT_GT(src.width, 200u);
    const ByteVec file = make(sliding(src, 120, 90, 4, 15), test::FrameFormat::rgb, {});
    const fs::path path = dir_ / "resize.png";
    test::write_file(path, file);
    ASSERT_EQ(run_core({"-run", "-resize=40", "-png-s1", path.string()}), 0);
    const ByteVec out = test::read_file(path);
    ASSERT_NE(out, file) << "the resized animation is smaller";
    const test::OracleAnimation res = test::compose_apng(out);
    ASSERT_TRUE(res.ok);
    // The stacked resize brings each frame's height to the limit.
    EXPECT_EQ(res.height, 40u);
    // A frame of 120 x 90 brought to height 40 gets the width 120 * 40 / 90 = 53.3, cut to 53. The
    // four windows lie 15 pixels apart, so they stay different and all four frames remain.
    EXPECT_EQ(res.width, 53u);
    EXPECT_EQ(res.frames.size(), 4u);
}

TEST_F(ApngFiles, PreviewOfARealAnimationExits22) {
    const ByteVec file = make(sliding(source_image("basn6a08.png"), 16, 16, 3), test::FrameFormat::rgba, {});
    const fs::path path = dir_ / "preview.png";
    test::write_file(path, file);
    test::ScratchDir app_data;
    const char* old = std::getenv("LOCALAPPDATA");
    // Copied into a string, because the pointer from getenv may no longer hold the old value once
    // setenv has changed the variable.
    const std::string saved = old ? old : "";
    // The program started below inherits the environment, so whatever it keeps under this folder
    // goes to a scratch directory and not to the user's own.
    setenv("LOCALAPPDATA", app_data.path().c_str(), 1);
    EXPECT_EQ(run_core({"-run", "-preview-check", path.string()}), 22);
    EXPECT_EQ(run_core({"-run", "-preview", path.string()}), 22);
    // The variable belongs to the whole test process and is put back for later tests. One that was
    // not set before is removed, since an empty value is not the same as none.
    if (old)
        setenv("LOCALAPPDATA", saved.c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");
    EXPECT_EQ(test::read_file(path), file);
}

TEST_F(ApngFiles, RefusedFilesAreLeftUntouched) {
    std::vector<ByteVec> bad;
    {
        test::PngBuilder b;  // a frame partly outside the canvas
        b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(2, 0));
        b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255));
        // The rectangle starts at 6 and is 4 wide and high, so it passes the 8 x 8 canvas on two
        // sides. The loader can still hand over the first frame of such a file, but the engine
        // must not write a shortened animation over the original.
        b.chunk("fcTL", fctl(1, 4, 4, 6, 6)).chunk("fdAT", fdat(2, solid_rgba(4, 4, 0, 0, 255, 255))).iend();
        bad.push_back(b.bytes());
    }
    {
        test::PngBuilder b;  // sequence numbers out of order
        b.chunk("IHDR", ihdr_data(8, 8)).chunk("acTL", actl(2, 0));
        b.chunk("fcTL", fctl(0, 8, 8, 0, 0)).idat(solid_rgba(8, 8, 255, 0, 0, 255));
        b.chunk("fcTL", fctl(3, 4, 4, 0, 0)).chunk("fdAT", fdat(2, solid_rgba(4, 4, 0, 0, 255, 255))).iend();
        bad.push_back(b.bytes());
    }
    bad.push_back(many_empty_frames(16384));
    bad.push_back(many_empty_frames(16000));
    for (size_t i = 0; i < bad.size(); ++i) {
        const fs::path path = dir_ / ("bad" + std::to_string(i) + ".png");
        test::write_file(path, bad[i]);
        const auto start = std::chrono::steady_clock::now();
        // The exit code is not looked at here. What counts is that the run ends in time and that
        // the file keeps every byte.
        run_core({"-run", "-l", "-png-s1", path.string()});
        // Ten seconds and not two as in the loader test, because this time includes starting the
        // program and all it does around the loader.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << i;
        EXPECT_EQ(test::read_file(path), bad[i]) << "file " << i << " was touched";
    }
}

}  // namespace
}  // namespace tolvar
