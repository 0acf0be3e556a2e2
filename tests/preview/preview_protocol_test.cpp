// The preview protocol, for PNG and JPEG inputs together, run
// through the engine: which files each mode writes in the application-data
// folder, the view's form (8-bit RGBA, stored DEFLATE blocks) and its fit
// into the preview box, the view's pixels against the decoded input or
// result (libpng for the view, libjpeg-turbo for JPEG files), gray as equal
// channels, four-component JPEGs in correct colours, and the input left
// exactly as it was (bytes and modification time) in every mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "jpg/jpeg_test_util.h"
#include "support/test_support.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

constexpr char result_png[] = "temp-result-png.png";
constexpr char result_jpg[] = "temp-result-jpg.jpg";
constexpr char view_png[] = "temp-view.png";

enum class Format { png, jpg };

std::string format_name(Format f) {
    return f == Format::png ? "png" : "jpg";
}

// Smooth colour gradients with a little texture: a photo-like image that
// both roads re-encode to a smaller file.
Bytes photo_pixels(unsigned width, unsigned height, int channels) {
    Bytes pixels(size_t{width} * height * static_cast<size_t>(channels));
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t{y} * width + x) * static_cast<size_t>(channels)];
            const unsigned texture = (x * 7 + y * 13) % 11;
            const unsigned values[3] = {x * 200 / width + texture, y * 200 / height + texture,
                                        (x + y) * 100 / (width + height) + 80 + texture};
            for (int c = 0; c < channels; ++c) p[c] = static_cast<uint8_t>(values[c]);
        }
    return pixels;
}

// An 8-bit PNG of colour type 0 (gray) or 2 (RGB), unfiltered rows.
Bytes make_png(const Bytes& pixels, unsigned width, unsigned height, int channels) {
    const size_t row = size_t{width} * static_cast<size_t>(channels);
    Bytes raw;
    raw.reserve((row + 1) * height);
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + static_cast<long>(row * y),
                   pixels.begin() + static_cast<long>(row * (y + 1)));
    }
    return PngBuilder().ihdr(width, height, 8, channels == 1 ? 0 : 2).idat(zlib_compress(raw)).iend().bytes();
}

Bytes make_input(Format f, const Bytes& pixels, unsigned width, unsigned height, int channels) {
    if (f == Format::png) return make_png(pixels, width, height, channels);
    SyntheticJpeg spec;
    spec.width = width;
    spec.height = height;
    spec.components = channels;
    spec.quality = 95;
    spec.pixels = pixels;
    return make_jpeg(spec);
}

// The view file as the front-end reads it: its header fields, whether its
// first DEFLATE block is stored, and its pixels through libpng.
struct View {
    bool ok = false;
    unsigned width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    bool stored = false;
    Bytes rgba;
};

uint32_t big_endian32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

View read_view(const fs::path& path) {
    View v;
    const Bytes file = read_file(path);
    if (file.size() < 38) return v;  // the front-end's "no preview"
    v.width = big_endian32(file, 16);
    v.height = big_endian32(file, 20);
    v.bit_depth = file[24];
    v.color_type = file[25];
    const Bytes idat = chunk_data(file, "IDAT");
    constexpr uint8_t block_type_bits = 0x06;  // bits 1-2 of the first block header byte
    v.stored = idat.size() > 2 && (idat[2] & block_type_bits) == 0;
    const ReferenceImage decoded = libpng_decode_rgba(file);
    v.ok = decoded.ok && decoded.width == v.width && decoded.height == v.height;
    v.rgba = decoded.rgba;
    return v;
}

// Packed RGB (or gray) of a decoded input, as RGBA with alpha 255.
Bytes to_rgba(const Bytes& pixels, int channels) {
    const size_t count = pixels.size() / static_cast<size_t>(channels);
    Bytes rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c)
            rgba[i * 4 + static_cast<size_t>(c)] =
                pixels[i * static_cast<size_t>(channels) + static_cast<size_t>(channels == 1 ? 0 : c)];
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

// What a JPEG or PNG file decodes to, as RGBA (libjpeg-turbo's defaults, as
// djpeg; libpng).
ReferenceImage decode_any(Format f, const Bytes& file) {
    if (f == Format::png) return libpng_decode_rgba(file);
    const Decoded d = decode_jpeg(file);
    ReferenceImage r;
    r.ok = d.ok;
    r.width = d.width;
    r.height = d.height;
    if (d.ok) r.rgba = to_rgba(d.pixels, d.components);
    return r;
}

// Mean of each RGB channel over the whole image.
std::array<double, 3> mean_rgb(const Bytes& rgba) {
    std::array<double, 3> sum{};
    const size_t count = rgba.size() / 4;
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) sum[static_cast<size_t>(c)] += rgba[i * 4 + static_cast<size_t>(c)];
    for (double& s : sum) s /= static_cast<double>(count ? count : 1);
    return sum;
}

// A file with its bytes and modification time, the latter set far in the
// past so that any rewrite shows.
struct Input {
    fs::path path;
    Bytes bytes;
    timespec mtime{};
};

timespec mtime_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

class PreviewProtocol : public ::testing::Test {
protected:
    Input put(const std::string& name, const Bytes& bytes) {
        Input in{dir / name, bytes, {}};
        write_file(in.path, bytes);
        const timespec old[2] = {{1000000000, 123}, {1000000000, 123}};
        utimensat(AT_FDCWD, in.path.c_str(), old, 0);
        in.mtime = mtime_of(in.path);
        return in;
    }

    static void expect_untouched(const Input& in) {
        EXPECT_EQ(read_file(in.path), in.bytes) << "a preview never writes its input";
        const timespec now = mtime_of(in.path);
        EXPECT_EQ(now.tv_sec, in.mtime.tv_sec);
        EXPECT_EQ(now.tv_nsec, in.mtime.tv_nsec);
    }

    bool has(const char* name) const { return fs::exists(app_data / name); }

    // The front-end deletes the three files before every request.
    void clear_folder() const {
        for (const char* name : {result_png, result_jpg, view_png}) fs::remove(app_data / name);
    }

    // Runs one preview request as the front-end does; the folder is
    // cleared first.
    int request(const std::string& mode, const Input& in, std::vector<std::string> extra = {}) {
        clear_folder();
        extra.push_back(mode);
        extra.push_back(in.path.string());
        return run_core(extra);
    }

    // The only files of the folder besides the engine's own lock table.
    std::vector<std::string> preview_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(app_data.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("temp-", 0) == 0 || name.find(".tolvar-") != std::string::npos)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    AppDataFolder app_data;
    ScratchDir dir;
};

// ---- the box ----

struct BoxCase {
    Format format;
    unsigned width, height;
    unsigned view_width, view_height;
};

class PreviewBox : public PreviewProtocol, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(PreviewBox, TheOriginalViewIsFittedIntoTheBox) {
    const BoxCase c = GetParam();
    const Bytes pixels = photo_pixels(c.width, c.height, 3);
    const Input in = put("box." + format_name(c.format), make_input(c.format, pixels, c.width, c.height, 3));
    ASSERT_EQ(request("-preview-original", in), 0);
    EXPECT_EQ(preview_files(), std::vector<std::string>{view_png}) << "only the view";
    const View view = read_view(app_data / view_png);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.width, c.view_width);
    EXPECT_EQ(view.height, c.view_height);
    EXPECT_EQ(view.bit_depth, 8);
    EXPECT_EQ(view.color_type, 6);
    EXPECT_TRUE(view.stored) << "stored DEFLATE blocks";
    const ReferenceImage source = decode_any(c.format, in.bytes);
    ASSERT_TRUE(source.ok);
    if (c.view_width == c.width && c.view_height == c.height) {
        EXPECT_EQ(view.rgba, source.rgba) << "a view at full size is the decoded input";
    } else {
        // Resampled: the picture keeps its colours on the whole.
        const auto want = mean_rgb(source.rgba), got = mean_rgb(view.rgba);
        for (size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 2.0) << "channel " << ch;
    }
    expect_untouched(in);
}

INSTANTIATE_TEST_SUITE_P(
    BothFormats, PreviewBox,
    ::testing::Values(BoxCase{Format::png, 4000, 3000, 850, 638}, BoxCase{Format::jpg, 4000, 3000, 850, 638},
                      BoxCase{Format::png, 2000, 900, 1536, 691}, BoxCase{Format::jpg, 2000, 900, 1536, 691},
                      BoxCase{Format::png, 800, 600, 800, 600}, BoxCase{Format::jpg, 800, 600, 800, 600},
                      BoxCase{Format::png, 900, 1200, 638, 850}, BoxCase{Format::jpg, 900, 1200, 638, 850}),
    [](const auto& info) {
        const BoxCase& c = info.param;
        return format_name(c.format) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height);
    });

// ---- the modes ----

class PreviewModes : public PreviewProtocol, public ::testing::WithParamInterface<Format> {};

TEST_P(PreviewModes, EachModeWritesItsFilesAndNeverTheInput) {
    const Format f = GetParam();
    const unsigned w = 2000, h = 900;  // fitted: 1536 x 691
    const Input in = put("modes." + format_name(f), make_input(f, photo_pixels(w, h, 3), w, h, 3));
    const char* result_name = f == Format::png ? result_png : result_jpg;

    EXPECT_EQ(request("-preview-check", in), 0);
    EXPECT_TRUE(preview_files().empty()) << "a check writes nothing";
    expect_untouched(in);

    EXPECT_EQ(request("-preview-original", in), 0);
    EXPECT_EQ(preview_files(), std::vector<std::string>{view_png});
    expect_untouched(in);

    EXPECT_EQ(request("-preview", in), 0);
    std::vector<std::string> both = {result_name, view_png};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(preview_files(), both) << "the result and its view, nothing else";
    expect_untouched(in);

    // The result is what a run would write: it decodes at the input's size.
    const ReferenceImage result = decode_any(f, read_file(app_data / result_name));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.width, w);
    EXPECT_EQ(result.height, h);
    // The view shows the result fitted into the box.
    const View view = read_view(app_data / view_png);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.width, 1536u);
    EXPECT_EQ(view.height, 691u);
    EXPECT_EQ(view.color_type, 6);
    EXPECT_TRUE(view.stored);
    const auto want = mean_rgb(result.rgba), got = mean_rgb(view.rgba);
    for (size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 2.0) << "channel " << ch;
}

TEST_P(PreviewModes, AResultViewAtFullSizeHoldsTheResultsPixels) {
    const Format f = GetParam();
    const unsigned w = 320, h = 240;
    const Input in = put("small." + format_name(f), make_input(f, photo_pixels(w, h, 3), w, h, 3));
    ASSERT_EQ(request("-preview", in), 0);
    const ReferenceImage result =
        decode_any(f, read_file(app_data / (f == Format::png ? result_png : result_jpg)));
    ASSERT_TRUE(result.ok);
    const View view = read_view(app_data / view_png);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.width, w);
    EXPECT_EQ(view.height, h);
    EXPECT_EQ(view.rgba, result.rgba);
    expect_untouched(in);
}

TEST_P(PreviewModes, TheResultIsWrittenEvenWhenItIsLargerThanTheInput) {
    const Format f = GetParam();
    const unsigned w = 16, h = 16;
    // A tiny JPEG at quality 100 with its own Huffman tables, re-encoded at
    // 99 with the standard tables ("-jpg-s0"), which outweigh its data: the
    // result is larger. The PNG result is whatever the run would write.
    Bytes bytes = make_input(f, photo_pixels(w, h, 3), w, h, 3);
    if (f == Format::jpg) {
        SyntheticJpeg spec;
        spec.width = w;
        spec.height = h;
        spec.quality = 100;
        spec.optimize_huffman = true;
        bytes = make_jpeg(spec);
    }
    const Input in = put("larger." + format_name(f), bytes);
    ASSERT_EQ(request("-preview", in, {"-q=100", "-jpg-s0"}), 0);
    const char* result_name = f == Format::png ? result_png : result_jpg;
    ASSERT_TRUE(has(result_name));
    if (f == Format::jpg) {
        EXPECT_GT(fs::file_size(app_data / result_name), in.bytes.size());
    }
    EXPECT_TRUE(read_view(app_data / view_png).ok);
    expect_untouched(in);
}

TEST_P(PreviewModes, GrayIsShownAsEqualChannels) {
    const Format f = GetParam();
    const unsigned w = 320, h = 240;
    const Input in = put("gray." + format_name(f), make_input(f, photo_pixels(w, h, 1), w, h, 1));
    for (const char* mode : {"-preview-original", "-preview"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(request(mode, in), 0);
        const View view = read_view(app_data / view_png);
        ASSERT_TRUE(view.ok);
        EXPECT_EQ(view.color_type, 6);
        size_t unequal = 0;
        for (size_t i = 0; i < view.rgba.size(); i += 4)
            unequal += view.rgba[i] != view.rgba[i + 1] || view.rgba[i] != view.rgba[i + 2] ||
                       view.rgba[i + 3] != 255;
        EXPECT_EQ(unequal, 0u);
        if (std::string(mode) == "-preview-original") {
            const ReferenceImage source = decode_any(f, in.bytes);
            ASSERT_TRUE(source.ok);
            EXPECT_EQ(view.rgba, source.rgba);
        }
        expect_untouched(in);
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, PreviewModes, ::testing::Values(Format::png, Format::jpg),
                         [](const auto& info) { return format_name(info.param); });

// ---- JPEG only ----

TEST_F(PreviewProtocol, AJpegCheckIsProbedOnlyAndWritesNothing) {
    SyntheticJpeg spec;
    const Input in = put("check.jpg", make_jpeg(spec));
    EXPECT_EQ(request("-preview-check", in), 0);
    EXPECT_TRUE(preview_files().empty());
    expect_untouched(in);
}

TEST_F(PreviewProtocol, AJpegPreviewWithAResizeShowsTheResizedResult) {
    const unsigned w = 1600, h = 1200;
    const Input in = put("resize.jpg", make_input(Format::jpg, photo_pixels(w, h, 3), w, h, 3));
    ASSERT_EQ(request("-preview", in, {"-resize=400"}), 0);
    const Decoded result = decode_jpeg(read_file(app_data / result_jpg));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.width, 400u);
    EXPECT_EQ(result.height, 300u);
    const View view = read_view(app_data / view_png);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.width, 400u);
    EXPECT_EQ(view.height, 300u);
    EXPECT_EQ(view.rgba, to_rgba(result.pixels, result.components));
    expect_untouched(in);
}

// Four-component JPEGs: blocks of single inks, and their RGB on screen.
struct InkBlock {
    uint8_t cmyk[4];
    uint8_t rgb[3];
};
constexpr InkBlock ink_blocks[] = {
    {{0, 0, 0, 0}, {255, 255, 255}},    // paper
    {{255, 0, 0, 0}, {0, 255, 255}},    // cyan
    {{0, 255, 0, 0}, {255, 0, 255}},    // magenta
    {{0, 0, 255, 0}, {255, 255, 0}},    // yellow
    {{0, 0, 0, 255}, {0, 0, 0}},        // black
    {{0, 128, 255, 0}, {255, 127, 0}},  // orange
    {{0, 0, 0, 128}, {127, 127, 127}},  // half black
    {{255, 255, 0, 0}, {0, 0, 255}},    // blue
};
constexpr unsigned ink_block_side = 32;

struct CmykCase {
    const char* name;
    bool adobe;  // values stored inverted, marked by an Adobe segment
    bool ycck;
};

class CmykPreview : public PreviewProtocol, public ::testing::WithParamInterface<CmykCase> {};

TEST_P(CmykPreview, TheOriginalViewShowsTheInksInTheirColours) {
    const CmykCase c = GetParam();
    constexpr unsigned count = sizeof ink_blocks / sizeof ink_blocks[0];
    const unsigned w = ink_block_side * count, h = ink_block_side;
    Bytes pixels(size_t{w} * h * 4);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) {
                const uint8_t ink = ink_blocks[x / ink_block_side].cmyk[k];
                pixels[(size_t{y} * w + x) * 4 + static_cast<size_t>(k)] = c.adobe ? 255 - ink : ink;
            }
    SyntheticJpeg spec;
    spec.width = w;
    spec.height = h;
    spec.components = 4;
    spec.h_samp = spec.v_samp = 1;
    spec.quality = 95;
    spec.adobe_marker = c.adobe;
    spec.ycck = c.ycck;
    spec.pixels = pixels;
    const Input in = put(std::string(c.name) + ".jpg", make_jpeg(spec));
    ASSERT_FALSE(in.bytes.empty());

    ASSERT_EQ(request("-preview-original", in), 0);
    const View view = read_view(app_data / view_png);
    ASSERT_TRUE(view.ok);
    ASSERT_EQ(view.width, w);
    ASSERT_EQ(view.height, h);
    for (unsigned b = 0; b < count; ++b) {
        const unsigned x = b * ink_block_side + ink_block_side / 2, y = h / 2;
        const uint8_t* got = &view.rgba[(size_t{y} * w + x) * 4];
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(got[ch], ink_blocks[b].rgb[ch], 6) << "block " << b << " channel " << ch;
        EXPECT_EQ(got[3], 255);
    }
    expect_untouched(in);

    // Without a profile the plan is lossless only: a lossy preview has
    // nothing to show, and writes nothing.
    EXPECT_EQ(request("-preview", in), 0);
    EXPECT_TRUE(preview_files().empty());
    expect_untouched(in);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CmykPreview,
                         ::testing::Values(CmykCase{"adobe_cmyk", true, false},
                                           CmykCase{"adobe_ycck", true, true},
                                           CmykCase{"plain_cmyk", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvar::test

namespace tolvar::test {
namespace {

// The size of a PNG preview's result is the size a run writes with the
// same options: the preview encodes as the run does (real PNGs of the
// corpus that a run shrinks, at two levels).
TEST_F(PreviewProtocol, APngPreviewsResultIsWhatARunWrites) {
    for (const char* name :
         {"real/png/gimp_2.0_icons_Legacy_16x16_apps_gimp-reset.png",
          "real/png/gimp_2.0_icons_Legacy_16x16_apps_gimp-channels.png", "real/png/sprite_shooter.png"}) {
        for (const std::string level : {"-png-s1", "-png-s3"}) {
            SCOPED_TRACE(std::string(name) + " " + level);
            const Bytes original = read_file(corpus_file(name));
            const Input previewed = put("preview.png", original);
            const Input run = put("run.png", original);
            const std::vector<std::string> options = {"-notime", level, "-jpg-s0", "-rotate", "-q=90"};
            ASSERT_EQ(request("-preview", previewed, options), 0);
            ASSERT_TRUE(has(result_png));
            std::vector<std::string> run_options = options;
            run_options.push_back(run.path.string());
            ASSERT_EQ(run_core(run_options), 0);
            const uintmax_t written = fs::file_size(run.path);
            ASSERT_LT(written, original.size()) << "the run must shrink the file for the comparison";
            EXPECT_EQ(fs::file_size(app_data / result_png), written);
            expect_untouched(previewed);
        }
    }
}

}  // namespace
}  // namespace tolvar::test
