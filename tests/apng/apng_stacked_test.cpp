// The stacked intermediate image of the animation road: the frames written
// one below the other, read back by libpng, and the split of a processed
// tall image back into frames compared with libpng's reading of the same
// file in every colour type, bit depth, transparency and interlacing.
#include "core/apng/apng_stacked.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tolvar {
namespace {

using Bytes = std::vector<uint8_t>;

// What the model should hold for a tall PNG, as libpng reads it: samples
// one byte each (palette indices unpacked, gray below 8 bits scaled to
// 0..255, 16-bit samples cut to their high byte), interlacing undone, the
// palette of a palette image as RGB triplets, and the tRNS chunk in the
// model's form.
struct LibpngTall {
    bool ok = false;
    uint32_t width = 0, height = 0;
    unsigned channels = 0, color_type = 0;
    Bytes pixels, palette, trns;
};

struct MemoryReader {
    const Bytes* in;
    size_t pos;
};

void read_from_memory(png_structp png, png_bytep out, size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (r->pos + length > r->in->size()) png_error(png, "read past end");
    std::memcpy(out, r->in->data() + r->pos, length);
    r->pos += length;
}

void ignore_warning(png_structp, png_const_charp) {}

// A key sample reduced as the image's samples are.
uint8_t reduced_key(unsigned key, int depth) {
    if (depth == 16) return static_cast<uint8_t>(key >> 8);
    return static_cast<uint8_t>(key * 255 / ((1u << depth) - 1));
}

void read_transparency(png_structp png, png_infop info, int depth, LibpngTall* out) {
    png_bytep alpha = nullptr;
    int count = 0;
    png_color_16p key = nullptr;
    if (!png_get_tRNS(png, info, &alpha, &count, &key)) return;
    if (out->color_type == PNG_COLOR_TYPE_PALETTE && alpha) out->trns.assign(alpha, alpha + count);
    if (out->color_type == PNG_COLOR_TYPE_GRAY && key) out->trns = {0, reduced_key(key->gray, depth)};
    if (out->color_type == PNG_COLOR_TYPE_RGB && key)
        out->trns = {0, reduced_key(key->red, depth), 0, reduced_key(key->green, depth),
                     0, reduced_key(key->blue, depth)};
}

// Reads with libpng; everything between setjmp and the end is plain data
// or owned by `out`, so the longjmp of an error skips no destructor.
void read_libpng(const Bytes& file, LibpngTall* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    MemoryReader reader{&file, 0};
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, read_from_memory);
        png_read_info(png, info);
        const int depth = png_get_bit_depth(png, info);
        out->color_type = png_get_color_type(png, info);
        read_transparency(png, info, depth, out);
        if (depth < 8 && out->color_type == PNG_COLOR_TYPE_PALETTE) png_set_packing(png);
        if (depth < 8 && out->color_type != PNG_COLOR_TYPE_PALETTE) png_set_expand_gray_1_2_4_to_8(png);
        if (depth == 16) png_set_strip_16(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        out->width = png_get_image_width(png, info);
        out->height = png_get_image_height(png, info);
        out->channels = png_get_channels(png, info);
        png_colorp palette = nullptr;
        int entries = 0;
        // A suggested palette of a true-colour image is no part of the model.
        if (out->color_type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &entries))
            for (int i = 0; i < entries; ++i)
                out->palette.insert(out->palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
        const size_t row = size_t{out->width} * out->channels;
        out->pixels.resize(row * out->height);
        rows.resize(out->height);
        for (uint32_t y = 0; y < out->height; ++y) rows[y] = out->pixels.data() + y * row;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        out->ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

LibpngTall libpng_tall(const Bytes& file) {
    LibpngTall out;
    read_libpng(file, &out);
    return out;
}

// `count` frames of a canvas `height` rows high, with distinct delays; the
// pixels do not matter to the split, which takes them from the tall image.
ApngFrames loaded_frames(uint32_t width, uint32_t height, size_t count, bool with_default) {
    ApngFrames frames;
    frames.width = width;
    frames.height = height;
    for (size_t i = 0; i < count; ++i)
        frames.frames.push_back(DecodedFrame{Bytes(size_t{width} * height * 4), static_cast<uint16_t>(i + 1),
                                             static_cast<uint16_t>(10 * (i + 1))});
    if (with_default) frames.default_image.assign(size_t{width} * height * 4, 0);
    return frames;
}

// Checks the model against libpng's reading of `file` split into `count`
// stacked pictures, the first of them the default image when asked.
void expect_split_like_libpng(const Bytes& file, size_t count, bool with_default) {
    const LibpngTall want = libpng_tall(file);
    ASSERT_TRUE(want.ok);
    const uint32_t step = want.height / static_cast<uint32_t>(count);
    const ApngFrames loaded = loaded_frames(want.width, step, count - (with_default ? 1 : 0), with_default);
    AnimationModel model;
    ASSERT_EQ(split_frames(file, count, step, loaded, &model), 0);
    EXPECT_EQ(model.width, want.width);
    EXPECT_EQ(model.height, step);
    EXPECT_EQ(model.bpp, want.channels);
    EXPECT_EQ(model.color_type, want.color_type);
    EXPECT_EQ(model.palette, want.palette);
    EXPECT_EQ(model.trns, want.trns);
    const size_t picture = size_t{want.width} * want.channels * step;
    std::vector<Bytes> pictures;
    if (with_default) pictures.push_back(model.default_image);
    for (const AnimFrame& f : model.frames) pictures.push_back(f.pixels);
    ASSERT_EQ(pictures.size(), count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(pictures[i].size() == picture &&
                    std::equal(pictures[i].begin(), pictures[i].end(), want.pixels.begin() + i * picture))
            << "picture " << i;
    for (size_t i = 0; i < model.frames.size(); ++i) {
        EXPECT_EQ(model.frames[i].delay_num, loaded.frames[i].delay_num);
        EXPECT_EQ(model.frames[i].delay_den, loaded.frames[i].delay_den);
    }
}

// Every PngSuite image our decoder and libpng both read: gray, RGB, palette,
// gray with alpha and RGBA at every depth, with and without tRNS, plain and
// interlaced, split into as many pictures as its height allows (four, two
// or one).
TEST(StackedImage, SplitReadsEveryFormAsLibpngDoes) {
    size_t checked = 0;
    for (const auto& path : test::corpus_files("pngsuite", ".png")) {
        const std::string name = path.filename().string();
        if (name[0] == 'x') continue;  // the damaged files
        const Bytes file = test::read_file(path);
        const LibpngTall want = libpng_tall(file);
        if (!want.ok) continue;
        SCOPED_TRACE(name);
        const size_t count = want.height % 4 == 0 ? 4 : want.height % 2 == 0 ? 2 : 1;
        expect_split_like_libpng(file, count, false);
        if (count > 1) expect_split_like_libpng(file, count, true);
        ++checked;
    }
    EXPECT_GT(checked, 150u);
}

// Random RGBA pictures, clear pixels with colours of their own included.
ApngFrames random_frames(uint32_t width, uint32_t height, size_t count, bool with_default, unsigned seed) {
    std::mt19937 rng(seed);
    ApngFrames frames = loaded_frames(width, height, count, with_default);
    auto fill = [&](Bytes& rgba) {
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const uint32_t v = rng();
            std::memcpy(&rgba[i], &v, 4);
            if (v % 5 == 0) rgba[i + 3] = 0;
        }
    };
    for (DecodedFrame& f : frames.frames) fill(f.rgba);
    if (with_default) fill(frames.default_image);
    return frames;
}

// The written image is one tall 8-bit RGBA picture that libpng reads as the
// frames one below the other (the default image first), every byte kept,
// and the job takes its size; split unprocessed it gives the frames back.
TEST(StackedImage, WrittenImageHoldsEveryFrameByteForByte) {
    for (const bool with_default : {false, true}) {
        SCOPED_TRACE(with_default ? "with a default image" : "frames only");
        const ApngFrames frames = random_frames(13, 7, 3, with_default, with_default ? 2 : 1);
        Bytes png;
        ImageJob job;
        ASSERT_TRUE(write_stacked_png(png, frames, &job));
        const size_t count = frames.frames.size() + (with_default ? 1 : 0);
        EXPECT_EQ(job.width, 13u);
        EXPECT_EQ(job.height, 7u * count);
        EXPECT_EQ(job.pixel_count, 13u * 7u * count);

        Bytes stacked = frames.default_image;
        for (const DecodedFrame& f : frames.frames)
            stacked.insert(stacked.end(), f.rgba.begin(), f.rgba.end());
        const LibpngTall read = libpng_tall(png);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.color_type, unsigned{PNG_COLOR_TYPE_RGBA});
        EXPECT_EQ(read.pixels, stacked);

        AnimationModel model;
        ASSERT_EQ(split_frames(png, count, 7, frames, &model), 0);
        EXPECT_EQ(model.default_image, frames.default_image);
        ASSERT_EQ(model.frames.size(), frames.frames.size());
        for (size_t i = 0; i < model.frames.size(); ++i)
            EXPECT_EQ(model.frames[i].pixels, frames.frames[i].rgba);
    }
}

TEST(StackedImage, RefusesWhatDoesNotStack) {
    const ApngFrames frames = random_frames(4, 3, 2, false, 3);
    Bytes png;
    ImageJob job;
    ASSERT_TRUE(write_stacked_png(png, frames, &job));
    AnimationModel model;
    EXPECT_EQ(split_frames(png, 3, 3, frames, &model), 1) << "more pictures than loaded frames";
    EXPECT_EQ(split_frames(png, 0, 3, frames, &model), 1) << "no pictures";
    const ApngFrames five = loaded_frames(4, 1, 5, false);
    EXPECT_EQ(split_frames(png, 5, 1, five, &model), 1) << "six rows do not split in five";
    Bytes damaged = png;
    damaged[damaged.size() / 2] ^= 0xff;
    EXPECT_EQ(split_frames(damaged, 2, 3, frames, &model), 1) << "a damaged file";

    Bytes none;
    EXPECT_FALSE(write_stacked_png(none, loaded_frames(4, 3, 0, false), &job)) << "no frames";
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tolvar
