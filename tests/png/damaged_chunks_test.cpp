// Damaged chunk lists, run through the engine as a process in every mode
// that keeps or uses chunks: a chunk with a wrong CRC (kept, used or not),
// and the chunk orders and lengths libpng refuses (a second PLTE, an empty
// or broken palette, tRNS out of place or too long, IDAT broken up by
// other chunks, PLTE in a gray image). libpng is the oracle: each file is
// first shown to be refused by it; the engine must then fail the file (a
// one-file run ends with 2) and leave it byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;
using test::PngBuilder;

constexpr int one_file_failed = 2;

// 4 x 4 pixels, filter byte 0 on each row; `value(x, y)` gives each byte
// of a row of `bytes_per_row` bytes.
template <typename Value>
ByteVec rows(unsigned height, unsigned bytes_per_row, Value value) {
    ByteVec raw;
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back(0);
        for (unsigned x = 0; x < bytes_per_row; ++x) raw.push_back(static_cast<uint8_t>(value(x, y)));
    }
    return test::zlib_compress(raw);
}

const ByteVec palette_data = rows(8, 8, [](unsigned x, unsigned y) { return (x + y) % 4; });
const ByteVec gray_data = rows(8, 8, [](unsigned x, unsigned y) { return x * 30 + y; });
const ByteVec rgb_data = rows(8, 24, [](unsigned x, unsigned y) { return x * 10 + y; });
const ByteVec four_colours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
const ByteVec alphas = {0, 128, 255, 255};
const ByteVec text = {'a', 0, 'b'};
const ByteVec profile = {'p', 0, 0, 0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

PngBuilder palette_head() {
    return PngBuilder().ihdr(8, 8, 8, 3);
}

struct DamagedCase {
    const char* name;
    ByteVec bytes;
    bool libpng_refuses = true;  // false: libpng tolerates it (see the case)
};

// An animation of one frame whose fcTL, or a second frame's fdAT, is damaged.
ByteVec animation(bool bad_fctl, bool bad_fdat) {
    auto frame_control = [](uint8_t sequence) {
        ByteVec fc(26, 0);
        fc[3] = sequence;
        fc[7] = 8;   // width
        fc[11] = 8;  // height
        fc[21] = 1;  // delay 1/10
        fc[23] = 10;
        return fc;
    };
    ByteVec fdat(4 + gray_data.size(), 0);
    fdat[3] = 2;  // sequence number
    std::copy(gray_data.begin(), gray_data.end(), fdat.begin() + 4);
    return PngBuilder()
        .ihdr(8, 8, 8, 0)
        .chunk("acTL", {0, 0, 0, 2, 0, 0, 0, 0})
        .chunk("fcTL", frame_control(0), bad_fctl)
        .idat(gray_data)
        .chunk("fcTL", frame_control(1))
        .chunk("fdAT", fdat, bad_fdat)
        .iend()
        .bytes();
}

std::vector<DamagedCase> damaged_files() {
    const ByteVec split_a(palette_data.begin(), palette_data.begin() + 6);
    const ByteVec split_b(palette_data.begin() + 6, palette_data.end());
    return {
        // Wrong CRCs, on chunks every mode drops, keeps or uses.
        {"tEXt with a wrong CRC",
         PngBuilder().ihdr(8, 8, 8, 0).chunk("tEXt", text, true).idat(gray_data).iend().bytes()},
        {"iCCP with a wrong CRC",
         PngBuilder().ihdr(8, 8, 8, 2).chunk("iCCP", profile, true).idat(rgb_data).iend().bytes()},
        {"gAMA with a wrong CRC",
         PngBuilder().ihdr(8, 8, 8, 2).chunk("gAMA", {0, 0, 177, 143}, true).idat(rgb_data).iend().bytes()},
        {"private chunk with a wrong CRC",
         PngBuilder().ihdr(8, 8, 8, 0).idat(gray_data).chunk("prVt", {1, 2, 3}, true).iend().bytes()},
        {"bKGD with a wrong CRC", palette_head()
                                      .chunk("PLTE", four_colours)
                                      .chunk("bKGD", {1}, true)
                                      .idat(palette_data)
                                      .iend()
                                      .bytes()},
        {"fcTL with a wrong CRC", animation(true, false)},
        {"fdAT with a wrong CRC", animation(false, true)},
        {"unused fcTL with a wrong CRC (no acTL)",
         PngBuilder().ihdr(8, 8, 8, 0).chunk("fcTL", ByteVec(26, 0), true).idat(gray_data).iend().bytes()},
        // Palettes.
        {"second PLTE", palette_head()
                            .chunk("PLTE", four_colours)
                            .chunk("PLTE", four_colours)
                            .idat(palette_data)
                            .iend()
                            .bytes()},
        {"second PLTE after tRNS resets the alphas", palette_head()
                                                         .chunk("PLTE", four_colours)
                                                         .chunk("tRNS", alphas)
                                                         .chunk("PLTE", four_colours)
                                                         .idat(palette_data)
                                                         .iend()
                                                         .bytes()},
        {"PLTE not whole entries",
         palette_head().chunk("PLTE", ByteVec(13, 7)).idat(palette_data).iend().bytes()},
        {"empty PLTE", palette_head().chunk("PLTE", {}).idat(palette_data).iend().bytes()},
        {"PLTE of 257 entries",
         palette_head().chunk("PLTE", ByteVec(3 * 257, 7)).idat(palette_data).iend().bytes()},
        {"PLTE with more entries than two bits allow",
         PngBuilder()
             .ihdr(8, 8, 2, 3)
             .chunk("PLTE", ByteVec(3 * 5, 7))
             .idat(rows(8, 2, [](unsigned x, unsigned) { return x * 0x1B; }))
             .iend()
             .bytes(),
         false},  // libpng drops the extra entries silently; the format forbids them
        {"PLTE after IDAT", palette_head()
                                .chunk("PLTE", four_colours)
                                .idat(palette_data)
                                .chunk("PLTE", four_colours)
                                .iend()
                                .bytes()},
        {"PLTE after IDAT of an RGB image",
         PngBuilder().ihdr(8, 8, 8, 2).idat(rgb_data).chunk("PLTE", four_colours).iend().bytes()},
        {"PLTE in a gray image",
         PngBuilder().ihdr(8, 8, 8, 0).chunk("PLTE", four_colours).idat(gray_data).iend().bytes()},
        {"PLTE in a gray image with alpha",
         PngBuilder()
             .ihdr(8, 8, 8, 4)
             .chunk("PLTE", four_colours)
             .idat(rows(8, 16, [](unsigned x, unsigned) { return x * 15; }))
             .iend()
             .bytes()},
        // Transparency.
        {"tRNS before PLTE",
         palette_head().chunk("tRNS", alphas).chunk("PLTE", four_colours).idat(palette_data).iend().bytes()},
        {"tRNS longer than PLTE", palette_head()
                                      .chunk("PLTE", four_colours)
                                      .chunk("tRNS", {0, 1, 2, 3, 4})
                                      .idat(palette_data)
                                      .iend()
                                      .bytes()},
        {"empty tRNS",
         palette_head().chunk("PLTE", four_colours).chunk("tRNS", {}).idat(palette_data).iend().bytes()},
        {"second tRNS", palette_head()
                            .chunk("PLTE", four_colours)
                            .chunk("tRNS", alphas)
                            .chunk("tRNS", {255, 255, 255, 255})
                            .idat(palette_data)
                            .iend()
                            .bytes()},
        {"tRNS after IDAT",
         palette_head().chunk("PLTE", four_colours).idat(palette_data).chunk("tRNS", alphas).iend().bytes()},
        // Image data.
        {"IDAT broken up by tEXt", palette_head()
                                       .chunk("PLTE", four_colours)
                                       .idat(split_a)
                                       .chunk("tEXt", text)
                                       .idat(split_b)
                                       .iend()
                                       .bytes()},
        {"empty IDAT after tEXt", palette_head()
                                      .chunk("PLTE", four_colours)
                                      .idat(palette_data)
                                      .chunk("tEXt", text)
                                      .idat({})
                                      .iend()
                                      .bytes()},
        {"second IHDR", PngBuilder().ihdr(8, 8, 8, 0).ihdr(8, 8, 8, 0).idat(gray_data).iend().bytes()},
    };
}

// The modes that keep or use chunks in different ways: the default (keeps
// the profile), lossless, every chunk kept, and the sRGB conversion (uses
// the profile).
const std::vector<std::vector<std::string>> modes = {{}, {"-l"}, {"-nostrip"}, {"-srgb"}};

TEST(DamagedChunks, LibpngRefusesThemAndTheEngineFailsAndLeavesThem) {
    test::ScratchDir dir;
    for (const DamagedCase& c : damaged_files()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::libpng_refuses(c.bytes), c.libpng_refuses) << "the oracle";
        for (const std::vector<std::string>& mode : modes) {
            SCOPED_TRACE(mode.empty() ? "default" : mode[0]);
            const fs::path p = dir / "damaged.png";
            test::write_file(p, c.bytes);
            std::vector<std::string> args = mode;
            args.push_back(p.string());
            EXPECT_EQ(test::run_core(args), one_file_failed);
            EXPECT_EQ(test::read_file(p), c.bytes);
        }
    }
}

// Equal alphas, and equal colours wherever a pixel shows (the engine may
// change the colour under a fully transparent pixel).
bool same_visible_pixels(const ByteVec& a, const ByteVec& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        if (a[i + 3] != b[i + 3]) return false;
        if (a[i + 3] != 0 && !std::equal(&a[i], &a[i] + 3, &b[i])) return false;
    }
    return true;
}

// The same rules leave sound files alone: a suggested palette in an RGB
// image, transparency of the right lengths, image data split into a run of
// IDAT chunks, chunks after the image data. libpng reads them without a
// word; the engine works on them and gives back the same pixels.
TEST(DamagedChunks, SoundOrdersStillPass) {
    const std::vector<DamagedCase> sound = {
        {"palette with tRNS", palette_head()
                                  .chunk("PLTE", four_colours)
                                  .chunk("tRNS", alphas)
                                  .chunk("tEXt", text)
                                  .idat(palette_data)
                                  .chunk("tEXt", text)
                                  .iend()
                                  .bytes()},
        {"RGB with a suggested palette and a key", PngBuilder()
                                                       .ihdr(8, 8, 8, 2)
                                                       .chunk("PLTE", four_colours)
                                                       .chunk("tRNS", {0, 1, 0, 2, 0, 3})
                                                       .idat(rgb_data)
                                                       .iend()
                                                       .bytes()},
        {"gray with a key",
         PngBuilder().ihdr(8, 8, 8, 0).chunk("tRNS", {0, 30}).idat(gray_data).iend().bytes()},
        {"IDAT run", palette_head()
                         .chunk("PLTE", four_colours)
                         .idat(ByteVec(palette_data.begin(), palette_data.begin() + 6))
                         .idat(ByteVec(palette_data.begin() + 6, palette_data.end()))
                         .idat({})
                         .iend()
                         .bytes()},
    };
    test::ScratchDir dir;
    for (const DamagedCase& c : sound) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(test::libpng_refuses(c.bytes)) << "the oracle";
        const test::ReferenceImage want = test::libpng_decode_rgba(c.bytes);
        for (const std::vector<std::string>& mode : {std::vector<std::string>{"-l"}, {"-nostrip"}}) {
            SCOPED_TRACE(mode[0]);
            const fs::path p = dir / "sound.png";
            test::write_file(p, c.bytes);
            std::vector<std::string> args = mode;
            args.push_back(p.string());
            EXPECT_EQ(test::run_core(args), 0);
            const test::ReferenceImage got = test::libpng_decode_rgba(test::read_file(p));
            ASSERT_TRUE(got.ok);
            EXPECT_TRUE(same_visible_pixels(got.rgba, want.rgba));
        }
    }
}

}  // namespace
}  // namespace tolvar
