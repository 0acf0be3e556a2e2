// The decoder against libpng on PngSuite, and its error codes on small
// crafted files.
#include "core/codec/png_decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/libpng_oracle.h"
#include "codec/png_builder.h"
#include "core/codec/codec_status.h"
#include "core/codec/png_header.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

using test::ByteVec;
using test::PngBuilder;
using test::zlib_compress;

// Names starting with 'x' are left to the next test. Each other file is decoded twice, by libpng
// and by the decoder, and the size and the RGBA bytes must agree exactly.
TEST(PngDecodeConformance, ValidPngSuiteFilesMatchLibpng) {
    const auto files = test::corpus_files("pngsuite", ".png");
    // Stops at once when the corpus is not found or not complete; an empty list would otherwise
    // run the loop zero times.
    ASSERT_GT(files.size(), 100u);
    int checked = 0;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        if (name[0] == 'x') continue;
        SCOPED_TRACE(name);
        const ByteVec bytes = test::read_file(path);
        const test::ReferenceImage ref = test::libpng_decode_rgba(bytes);
        ASSERT_TRUE(ref.ok);
        State state;
        std::vector<uint8_t> pixels;
        unsigned w = 0, h = 0;
        // A failed ASSERT leaves the whole test, so the first file that does not decode ends the
        // sweep; SCOPED_TRACE puts its name in the message.
        ASSERT_EQ(decode_png_bytes(pixels, &w, &h, state, bytes), 0u);
        EXPECT_EQ(state.status, 0u);
        ASSERT_EQ(w, ref.width);
        ASSERT_EQ(h, ref.height);
        // The sizes are compared first, so a wrong length is reported as two numbers. The pixel
        // comparison below it says only that the contents differ.
        ASSERT_EQ(pixels.size(), ref.rgba.size());
        EXPECT_TRUE(pixels == ref.rgba);
        ++checked;
    }
    // Counts the files that passed through the loop, so a change in the naming or in the skip rule
    // cannot quietly empty the test.
    EXPECT_GT(checked, 140);
}

// Asks for some error on each 'x' file without fixing which one; the exact codes are pinned by the
// crafted files of error_cases().
TEST(PngDecodeConformance, BrokenPngSuiteFilesAreRefused) {
    int refused = 0;
    for (const auto& path : test::corpus_files("pngsuite", ".png")) {
        const std::string name = path.filename().string();
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        State state;
        // Three marker bytes stand in for pixels the caller already holds. A refused file must
        // leave them as they are, with nothing appended and nothing cleared.
        std::vector<uint8_t> pixels{1, 2, 3};
        unsigned w = 0, h = 0;
        EXPECT_NE(decode_png_bytes(pixels, &w, &h, state, test::read_file(path)), 0u);
        EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3}));
        ++refused;
    }
    EXPECT_GT(refused, 10);
}

// Runs over real files when some have been gathered, and is skipped rather than failed when there
// are none. There is no minimum count here, unlike in the PngSuite tests.
TEST(PngDecodeConformance, GatheredFilesMatchLibpng) {
    const auto files = test::gathered_files("png");
    if (files.empty()) GTEST_SKIP() << test::gathered_skip_message("this sweep");
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const ByteVec bytes = test::read_file(path);
        const test::ReferenceImage ref = test::libpng_decode_rgba(bytes);
        State state;
        std::vector<uint8_t> pixels;
        unsigned w = 0, h = 0;
        // The decoder runs before the result of libpng is looked at, so files that libpng refuses
        // still go through it, though their code is not judged.
        const unsigned code = decode_png_bytes(pixels, &w, &h, state, bytes);
        if (!ref.ok) continue;     // libpng refuses it; ours may accept or refuse
        // 69 is the code for an unknown critical chunk, as the case of that name in error_cases()
        // shows. Any other error on a file libpng reads is a failure.
        if (code == 69) continue;  // animated or otherwise extended files
        ASSERT_EQ(code, 0u);
        EXPECT_TRUE(pixels == ref.rgba);
    }
}

// One 8-bit gray row per line, filter byte 0.
ByteVec gray_scanlines(unsigned w, unsigned h, uint8_t value = 7) {
    // For 2 x 2 the result is 0 7 7 0 7 7: six bytes, with the filter bytes at index 0 and 3. The
    // error cases rely on these positions and on this length.
    ByteVec rows;
    for (unsigned y = 0; y < h; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), w, value);
    }
    return rows;
}

// Writes signature and IHDR, then hands the builder to `rest` for whatever follows. IEND is not
// added here, so a callback that leaves it out gives a file without one. The defaults describe a 2
// x 2 image of 8-bit gray.
ByteVec ihdr_plus(const std::function<void(PngBuilder&)>& rest, unsigned w = 2, unsigned h = 2,
                  uint8_t depth = 8, uint8_t type = 0, uint8_t interlace = 0) {
    PngBuilder b;
    b.ihdr(w, h, depth, type, interlace);
    rest(b);
    return b.bytes();
}

// A complete 2 x 2 gray file with value 7, which decodes to 16 bytes of RGBA. Chunks added by
// `before_idat` land between IHDR and IDAT, so a test can place one extra chunk in an otherwise
// valid file.
ByteVec simple_gray(const std::function<void(PngBuilder&)>& before_idat = [](PngBuilder&) {}) {
    return ihdr_plus([&](PngBuilder& b) {
        before_idat(b);
        b.idat(zlib_compress(gray_scanlines(2, 2))).iend();
    });
}

// An IHDR with every field given, followed by IEND.
ByteVec ihdr_fields(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t compression, uint8_t filter,
                    uint8_t interlace) {
    // PNG stores width and height with the high byte first. The 13 bytes go through chunk()
    // instead of ihdr(), which has no parameters for the compression and filter methods; the CRC
    // therefore fits the odd values.
    ByteVec data = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
                    uint8_t(h >> 16), uint8_t(h >> 8),  uint8_t(h),      depth,      type,
                    compression,      filter,           interlace};
    return PngBuilder().chunk("IHDR", data).iend().bytes();
}

// Works on its own copy, so `good` can be patched again and again. The CRC is not computed anew: a
// patch inside a chunk leaves it stale. at() throws if the position lies past the end.
ByteVec patch(ByteVec bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// Compresses first and changes the finished stream afterwards, so the damage sits in the zlib
// container and not in the scanlines.
ByteVec zlib_with(const ByteVec& payload, const std::function<void(ByteVec&)>& change) {
    ByteVec z = zlib_compress(payload);
    change(z);
    return z;
}

// The name is more than a label: ChunkOrderRefusalsMatchLibpng looks one case up by it. The code
// also decides which of the libpng comparisons further down pick the case up.
struct ErrorCase {
    const char* name;
    ByteVec bytes;
    unsigned code;
};

// Builds the table afresh for each caller. Three tests share it, and two of them select by code,
// so a new case with a code from 65 to 67, or from chunk_out_of_place upwards, is also compared
// with libpng.
std::vector<ErrorCase> error_cases() {
    const ByteVec good = simple_gray();
    // 33 bytes are the 8 of the signature plus the IHDR chunk: 4 length, 4 type, 13 data, 4 CRC.
    // The type starts at offset 12 and the CRC ends at offset 32, which the patched cases use.
    ByteVec header_only(good.begin(), good.begin() + 33);
    ByteVec palette257(257 * 3, 9);
    // A 2 x 2 gray image needs exactly 6 inflated bytes. These two vectors have 7 and 5, and both
    // must give 91.
    ByteVec idat_longer = gray_scanlines(2, 2);
    idat_longer.push_back(0);
    ByteVec idat_shorter = gray_scanlines(2, 2);
    idat_shorter.pop_back();
    ByteVec bad_filter = gray_scanlines(2, 2);
    // Index 3 is the filter byte of the second row; PNG defines filter types 0 to 4, so 5 is the
    // first invalid one.
    bad_filter[3] = 5;
    // 8-bit palette indices 0 and 1 of a 2 x 2 image; the interlaced one
    // uses index 2 in its last pass.
    const ByteVec index_rows = {0, 0, 1, 0, 1, 0};
    // In a 2 x 2 image, Adam7 puts pixels in three passes: pass 1 has the top left one (0, 0),
    // pass 6 the top right one (0, 1) and pass 7 the bottom row (0, 1, 2). Each row starts with
    // its own filter byte; the empty passes have none.
    const ByteVec adam7_index_rows = {0, 0, 0, 1, 0, 1, 2};
    // The expected codes also fix the order of the checks. Changing the first letter of the IHDR
    // type leaves a stale CRC, yet the answer is 29 and not 57; a zero height is likewise reported
    // as 93 although the last CRC byte was overwritten.
    return {
        {"empty input", {}, 48},
        {"32 bytes", ByteVec(good.begin(), good.begin() + 32), 27},
        {"33 bytes: header only, no IEND", header_only, 30},
        {"bad signature", patch(good, 1, 'p'), 28},
        {"IHDR length 12", patch(good, 11, 12), 94},
        {"first chunk not IHDR", patch(good, 12, 'J'), 29},
        {"width 0", ihdr_plus([](PngBuilder&) {}, 0, 2), 93},
        {"IHDR CRC", patch(good, 32, good[32] ^ 0xff), 57},
        {"compression method 1", ihdr_fields(2, 2, 8, 0, 1, 0, 0), 32},
        {"filter method 1", ihdr_fields(2, 2, 8, 0, 0, 1, 0), 33},
        {"height 0 before CRC", patch(ihdr_fields(2, 0, 8, 0, 0, 0, 0), 32, 0), 93},
        {"bad color type", ihdr_plus([](PngBuilder& b) { b.iend(); }, 2, 2, 8, 1), 31},
        {"color type 7", ihdr_plus([](PngBuilder& b) { b.iend(); }, 2, 2, 8, 7), 31},
        {"RGB with 4 bits", ihdr_plus([](PngBuilder& b) { b.iend(); }, 2, 2, 4, 2), 37},
        {"palette with 16 bits", ihdr_plus([](PngBuilder& b) { b.iend(); }, 2, 2, 16, 3), 37},
        {"interlace 2", ihdr_plus([](PngBuilder& b) { b.iend(); }, 2, 2, 8, 0, 2), 34},
        {"too many pixels", ihdr_plus([](PngBuilder& b) { b.iend(); }, 16385, 16385), 92},
        {"chunk length top bit", ihdr_plus([](PngBuilder& b) {
             // raw() is needed because chunk() takes the length from the data. The length here is
             // 0x80000000, one above the largest the format allows, and must be refused as such
             // (63) rather than as data running past the end (64).
             b.raw({0x80, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0});
         }),
         63},
        {"chunk data past end", ihdr_plus([](PngBuilder& b) {
             // The chunk announces 9 data bytes, but only four bytes follow its type, so data and
             // CRC cannot fit in the file.
             b.raw({0, 0, 0, 9, 'a', 'b', 'c', 'd', 0, 0, 0, 0});
         }),
         64},
        {"no IEND", ihdr_plus([](PngBuilder& b) { b.idat(zlib_compress(gray_scanlines(2, 2))); }), 30},
        {"257 palette entries",
         ihdr_plus([&](PngBuilder& b) { b.chunk("PLTE", palette257).iend(); }, 2, 2, 8, 3), 38},
        {"more alphas than entries",
         ihdr_plus(
             [](PngBuilder& b) {
                 // Six bytes of PLTE are two entries, so the third alpha value has no entry to
                 // belong to.
                 b.chunk("PLTE", ByteVec(6, 1)).chunk("tRNS", {1, 2, 3}).iend();
             },
             2, 2, 8, 3),
         38},
        {"tRNS on RGBA", ihdr_plus([](PngBuilder& b) { b.chunk("tRNS", ByteVec(6, 0)).iend(); }, 2, 2, 8, 6),
         42},
        {"tRNS on gray+alpha",
         ihdr_plus([](PngBuilder& b) { b.chunk("tRNS", ByteVec(2, 0)).iend(); }, 2, 2, 8, 4), 42},
        {"bad CRC on PLTE",
         ihdr_plus([](PngBuilder& b) { b.chunk("PLTE", ByteVec(6, 1), true).iend(); }, 2, 2, 8, 3), 57},
        {"bad CRC on IDAT",
         ihdr_plus([](PngBuilder& b) { b.chunk("IDAT", zlib_compress(gray_scanlines(2, 2)), true).iend(); }),
         57},
        {"bad CRC on IEND", ihdr_plus([](PngBuilder& b) {
             // The image data is complete and correct at this point; a damaged IEND alone is
             // enough to refuse the file.
             b.idat(zlib_compress(gray_scanlines(2, 2))).chunk("IEND", {}, true);
         }),
         57},
        {"unknown critical chunk", simple_gray([](PngBuilder& b) { b.chunk("ABCD", {1}); }), 69},
        {"second IHDR", simple_gray([](PngBuilder& b) { b.chunk("IHDR", ByteVec(13, 0)); }), 96},
        {"no image data", ihdr_plus([](PngBuilder& b) { b.iend(); }), 53},
        {"one byte of image data", ihdr_plus([](PngBuilder& b) { b.idat({0x78}).iend(); }), 53},
        {"zlib check value", ihdr_plus([](PngBuilder& b) {
             // The two zlib header bytes, read as one big-endian number, must be divisible by 31.
             // 0x78DA is 31 * 998, so 0x78DB leaves a remainder of 1.
             b.idat({0x78, 0xDB, 0, 0}).iend();
         }),
         24},
        {"zlib method 7", ihdr_plus([](PngBuilder& b) {
             // 0x7785 is 31 * 987, so the check value passes and the method is what fails: the low
             // four bits of 0x77 are 7, where deflate is 8.
             b.idat({0x77, 0x85, 0, 0}).iend();
         }),
         25},
        {"zlib window 64 KiB", ihdr_plus([](PngBuilder& b) {
             // 0x8898 also divides by 31. The high four bits, 8, mean a window of 2^(8 + 8) =
             // 65536 bytes, twice the largest zlib allows.
             b.idat({0x88, 0x98, 0, 0}).iend();
         }),
         25},
        {"zlib dictionary", ihdr_plus([](PngBuilder& b) {
             // 0x78BB divides by 31 and has bit 0x20 set in its second byte, which announces a
             // preset dictionary. PNG does not permit one.
             b.idat({0x78, 0xBB, 0, 0, 0, 0}).iend();
         }),
         26},
        {"corrupt deflate (block type 3)", ihdr_plus([](PngBuilder& b) {
             // 0x07 is 111 in binary: the lowest bit marks the final block and the next two give
             // block type 3, which deflate reserves as an error.
             b.idat({0x78, 0xDA, 0x07, 0, 0, 0, 0, 0}).iend();
         }),
         95},
        {"truncated deflate", ihdr_plus([](PngBuilder& b) {
             // 5000 bytes would be far too many for this image, but the stream breaks off before
             // its size can be judged, so the answer is 95 and not 91.
             ByteVec z = zlib_compress(ByteVec(5000, 3));
             z.resize(z.size() / 2);
             b.idat(z).iend();
         }),
         95},
        {"Adler-32 wrong", ihdr_plus([](PngBuilder& b) {
             // The last byte of a zlib stream belongs to its Adler-32. The data still inflates to
             // the right 6 bytes, so only the checksum can give the file away.
             b.idat(zlib_with(gray_scanlines(2, 2), [](ByteVec& z) { z.back() ^= 1; })).iend();
         }),
         58},
        {"inflates one byte too long",
         ihdr_plus([&](PngBuilder& b) { b.idat(zlib_compress(idat_longer)).iend(); }), 91},
        {"inflates one byte too short",
         ihdr_plus([&](PngBuilder& b) { b.idat(zlib_compress(idat_shorter)).iend(); }), 91},
        {"filter type 5", ihdr_plus([&](PngBuilder& b) { b.idat(zlib_compress(bad_filter)).iend(); }), 36},
        // Types other than four ASCII letters: a damaged file.
        {"chunk type with a digit", simple_gray([](PngBuilder& b) { b.chunk("ab1d", {1}); }), 65},
        {"chunk type with a space", simple_gray([](PngBuilder& b) { b.chunk("ab d", {1}); }), 65},
        {"chunk type with a zero byte",
         simple_gray([](PngBuilder& b) { b.chunk(std::string("ab\0d", 4), {1}); }), 65},
        {"chunk type with a high byte",
         simple_gray([](PngBuilder& b) { b.chunk(std::string("ab\xC1") + "d", {1}); }), 65},
        {"IDAT type damaged after the image data", ihdr_plus([](PngBuilder& b) {
             // '@' is 0x40 and 'A' is 0x41, so a single flipped bit makes this type. The chunk is
             // empty and comes after a complete image, and must still be refused.
             b.idat(zlib_compress(gray_scanlines(2, 2))).chunk("ID@T", {}).iend();
         }),
         65},
        // Palette images whose colours would have to be made up.
        {"palette image without PLTE",
         ihdr_plus([&](PngBuilder& b) { b.idat(zlib_compress(index_rows)).iend(); }, 2, 2, 8, 3), 66},
        {"PLTE only after the image data",
         ihdr_plus(
             [&](PngBuilder& b) { b.idat(zlib_compress(index_rows)).chunk("PLTE", ByteVec(6, 9)).iend(); }, 2,
             2, 8, 3),
         66},
        {"empty PLTE",
         ihdr_plus([&](PngBuilder& b) { b.chunk("PLTE", {}).idat(zlib_compress(index_rows)).iend(); }, 2, 2,
                   8, 3),
         66},
        // Chunk orders and palettes libpng refuses.
        {"second PLTE",
         ihdr_plus(
             [&](PngBuilder& b) {
                 // Both palettes are the same and valid by themselves; the repetition is the
                 // fault.
                 b.chunk("PLTE", ByteVec(6, 9))
                     .chunk("PLTE", ByteVec(6, 9))
                     .idat(zlib_compress(index_rows))
                     .iend();
             },
             2, 2, 8, 3),
         96},
        {"PLTE not whole entries",
         ihdr_plus(
             [&](PngBuilder& b) { b.chunk("PLTE", ByteVec(7, 9)).idat(zlib_compress(index_rows)).iend(); }, 2,
             2, 8, 3),
         97},
        {"PLTE in a gray image", simple_gray([](PngBuilder& b) { b.chunk("PLTE", ByteVec(6, 9)); }), 97},
        {"more entries than 1 bit allows",
         ihdr_plus(
             [&](PngBuilder& b) {
                 // Nine bytes are three entries, while 1 bit can address two. The rows hold the
                 // indices 0 1 and 1 0, so no pixel is at fault, just the size of the palette.
                 b.chunk("PLTE", ByteVec(9, 9)).idat(zlib_compress({0, 0x40, 0, 0x80})).iend();
             },
             2, 2, 1, 3),
         38},
        {"tRNS before PLTE",
         ihdr_plus(
             [&](PngBuilder& b) {
                 // One alpha for two entries is a legal tRNS; it is refused here because it comes
                 // before the palette it refers to.
                 b.chunk("tRNS", {0}).chunk("PLTE", ByteVec(6, 9)).idat(zlib_compress(index_rows)).iend();
             },
             2, 2, 8, 3),
         96},
        {"second tRNS",
         ihdr_plus(
             [&](PngBuilder& b) {
                 b.chunk("PLTE", ByteVec(6, 9))
                     .chunk("tRNS", {0})
                     .chunk("tRNS", {0})
                     .idat(zlib_compress(index_rows))
                     .iend();
             },
             2, 2, 8, 3),
         96},
        {"tRNS after the image data",
         ihdr_plus(
             [&](PngBuilder& b) {
                 // The same tRNS is accepted between PLTE and IDAT. Once image data has been seen
                 // it comes too late.
                 b.chunk("PLTE", ByteVec(6, 9)).idat(zlib_compress(index_rows)).chunk("tRNS", {0}).iend();
             },
             2, 2, 8, 3),
         96},
        {"empty tRNS of a palette image",
         ihdr_plus(
             [&](PngBuilder& b) {
                 // A tRNS may have fewer alphas than the palette has entries, but not none at all:
                 // zero bytes get their own code, 98.
                 b.chunk("PLTE", ByteVec(6, 9)).chunk("tRNS", {}).idat(zlib_compress(index_rows)).iend();
             },
             2, 2, 8, 3),
         98},
        // 4-bit palette of 3 entries; the second pixel uses index 5.
        {"palette index past the PLTE entries",
         ihdr_plus(
             [&](PngBuilder& b) {
                 // 0x15 holds the indices 1 and 5, and 0x20 holds 2 and 0. With three entries,
                 // index 5 is the one that cannot be looked up, although 4 bits can express it.
                 b.chunk("PLTE", ByteVec(9, 9)).idat(zlib_compress({0, 0x15, 0, 0x20})).iend();
             },
             2, 2, 4, 3),
         67},
        {"interlaced index past the PLTE entries",
         ihdr_plus(
             [&](PngBuilder& b) {
                 // The palette has two entries and index 2 turns up in the last Adam7 pass, so the
                 // check has to cover that pass as well.
                 b.chunk("PLTE", ByteVec(6, 9)).idat(zlib_compress(adam7_index_rows)).iend();
             },
             2, 2, 8, 3, 1),
         67},
    };
}

// Each case checks four things: the returned code, the same code in state.status, an untouched
// output vector, and a state that can decode a good file straight afterwards.
TEST(PngDecodeErrors, EachFaultGivesItsCode) {
    for (const ErrorCase& c : error_cases()) {
        SCOPED_TRACE(c.name);
        State state;
        std::vector<uint8_t> pixels{42};
        unsigned w = 0, h = 0;
        EXPECT_EQ(decode_png_bytes(pixels, &w, &h, state, c.bytes), c.code);
        EXPECT_EQ(state.status, c.code);
        EXPECT_EQ(pixels, std::vector<uint8_t>{42}) << "output must stay unchanged";
        // The state stays usable for another decode.
        std::vector<uint8_t> again;
        // No reset is done between the two calls; the second decode has to get rid of whatever the
        // failed one left in the state.
        EXPECT_EQ(decode_png_bytes(again, &w, &h, state, simple_gray()), 0u);
        EXPECT_EQ(again.size(), 16u);
    }
}

// The file stops after IHDR, so decoding fails with 53, but the size is known by then and must
// reach the caller. Two different numbers show up a swap of width and height.
TEST(PngDecodeErrors, WidthAndHeightAreWrittenBeforeALaterFailure) {
    const ByteVec bytes = ihdr_plus([](PngBuilder& b) { b.iend(); }, 17, 23);
    State state;
    std::vector<uint8_t> pixels;
    unsigned w = 0, h = 0;
    EXPECT_EQ(decode_png_bytes(pixels, &w, &h, state, bytes), 53u);
    EXPECT_EQ(w, 17u);
    EXPECT_EQ(h, 23u);
}

TEST(PngDecodeErrors, CrcChecksCanBeSwitchedOff) {
    State state;
    // The file below is the one that gives 57 in error_cases() under "bad CRC on IDAT"; with this
    // switch on it decodes.
    state.decoder.skip_crc_check = 1;
    std::vector<uint8_t> pixels;
    unsigned w, h;
    const ByteVec bytes =
        ihdr_plus([](PngBuilder& b) { b.chunk("IDAT", zlib_compress(gray_scanlines(2, 2)), true).iend(); });
    EXPECT_EQ(decode_png_bytes(pixels, &w, &h, state, bytes), 0u);
}

// Without `state_out` each call gets a fresh State. The check is an EXPECT because gtest's ASSERT
// macros need a function returning void; after a failure the caller therefore carries on with
// whatever was decoded.
std::vector<uint8_t> decode_ok(const ByteVec& bytes, State* state_out = nullptr) {
    State local;
    State& state = state_out ? *state_out : local;
    std::vector<uint8_t> pixels;
    unsigned w = 0, h = 0;
    EXPECT_EQ(decode_png_bytes(pixels, &w, &h, state, bytes), 0u);
    return pixels;
}

TEST(PngDecodeCases, TolerantReadings) {
    // Gray tRNS of 4 bytes is ignored: no key, no error.
    auto px = decode_ok(simple_gray([](PngBuilder& b) { b.chunk("tRNS", {0, 7, 0, 7}); }));
    // The output is RGBA, so the alpha bytes are those at offset 3 of each group of four.
    for (size_t i = 0; i < px.size(); i += 4) EXPECT_EQ(px[i + 3], 255);
    // A 2-byte gray key makes the matching pixels transparent.
    px = decode_ok(simple_gray([](PngBuilder& b) { b.chunk("tRNS", {0, 7}); }));
    // The key is one big-endian 16-bit sample, 0x0007, and simple_gray() fills the image with 7,
    // so each pixel matches it.
    for (size_t i = 0; i < px.size(); i += 4) EXPECT_EQ(px[i + 3], 0);
    // An unknown ancillary chunk with a broken CRC is skipped.
    decode_ok(simple_gray([](PngBuilder& b) { b.chunk("abCD", {1, 2, 3}, true); }));
    // Trailing bytes after IEND are ignored.
    ByteVec trailing = simple_gray();
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(decode_ok(trailing).size(), 16u);
}

// A run of IDAT chunks is one stream; a run broken up by another chunk is
// refused, as libpng refuses it.
TEST(PngDecodeCases, SplitImageDataIsOneStream) {
    const ByteVec z = zlib_compress(gray_scanlines(3, 3, 200));
    // The cut after 3 bytes falls one byte past the zlib header, inside the deflate data. Neither
    // part can be inflated by itself.
    const ByteVec first(z.begin(), z.begin() + 3), second(z.begin() + 3, z.end());
    // The empty IDAT in the middle adds no bytes and must neither end the run nor count as missing
    // data.
    const ByteVec bytes = ihdr_plus([&](PngBuilder& b) { b.idat(first).idat({}).idat(second).iend(); }, 3, 3);
    const auto px = decode_ok(bytes);
    ASSERT_EQ(px.size(), 36u);
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[35], 255);

    // The type starts with a lower-case letter, so the chunk is ancillary and would be skipped
    // before the image data. What makes the file bad is its place between two IDATs.
    const ByteVec broken_up =
        ihdr_plus([&](PngBuilder& b) { b.idat(first).chunk("teXt", {1}).idat(second).iend(); }, 3, 3);
    EXPECT_TRUE(test::libpng_refuses(broken_up));
    State state;
    std::vector<uint8_t> pixels;
    unsigned w = 0, h = 0;
    EXPECT_EQ(decode_png_bytes(pixels, &w, &h, state, broken_up), codec_status::chunk_out_of_place);
    EXPECT_TRUE(pixels.empty());
}

TEST(PngDecodeCases, PaletteOf256WithFullTransparency) {
    ByteVec plte, trns;
    for (int i = 0; i < 256; ++i) {
        // Red and green both depend on the index and the alphas are a permutation of 0 to 255, so
        // a wrong lookup cannot give the right pixel by chance.
        plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), 3});
        trns.push_back(uint8_t(i ^ 0x55));
    }
    ByteVec rows = {0, 0, 255, 0, 128, 7};
    const auto px = decode_ok(ihdr_plus(
        [&](PngBuilder& b) { b.chunk("PLTE", plte).chunk("tRNS", trns).idat(zlib_compress(rows)).iend(); }, 2,
        2, 8, 3));
    // Traced for index 255: red 255, green 255 - 255 = 0, blue 3, alpha 255 ^ 0x55 = 0xaa.
    EXPECT_EQ(px, (std::vector<uint8_t>{0, 255, 3, 0x55, 255, 0, 3, 0xaa, 128, 127, 3, 128 ^ 0x55, 7, 248, 3,
                                        7 ^ 0x55}));
}

// Every broken order or palette the decoder refuses, libpng refuses too
// (read strictly: its benign errors raised) -- but for a palette with more
// entries than the bit depth allows, which libpng cuts short silently and
// the format forbids.
TEST(PngDecodeCases, ChunkOrderRefusalsMatchLibpng) {
    int checked = 0;
    for (const ErrorCase& c : error_cases()) {
        // Chosen by code, not by name: new cases of these kinds are compared with libpng without a
        // change here.
        if (c.code < codec_status::chunk_out_of_place && c.code != codec_status::palette_too_large) continue;
        SCOPED_TRACE(c.name);
        // Tied to the exact text of the case name in error_cases(). If that case is renamed, this
        // turns false for it and the comparison fails.
        const bool depth_allows_fewer = std::string(c.name) == "more entries than 1 bit allows";
        EXPECT_EQ(test::libpng_refuses(c.bytes), !depth_allows_fewer);
        ++checked;
    }
    EXPECT_GE(checked, 8);
}

TEST(PngDecodeCases, RefusalsForMadeUpColoursMatchLibpng) {
    // libpng refuses a palette image without PLTE and a malformed chunk type
    // too; a palette index past the entries it only warns about and shows as
    // black, which is a colour the file never named: ours refuses it.
    for (const ErrorCase& c : error_cases()) {
        if (c.code < 65 || c.code > 67) continue;
        SCOPED_TRACE(c.name);
        // For codes 65 and 66 libpng must fail as well; for 67 it must succeed, which records the
        // one deliberate difference.
        EXPECT_EQ(test::libpng_decode_rgba(c.bytes).ok, c.code == 67);
    }
}

TEST(PngDecodeCases, DepthsReduceToEightBits) {
    // 16-bit RGBA keeps the high bytes.
    const ByteVec rgba16 = {0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    EXPECT_EQ(decode_ok(ihdr_plus([&](PngBuilder& b) { b.idat(zlib_compress(rgba16)).iend(); }, 1, 1, 16, 6)),
              (std::vector<uint8_t>{0x12, 0x56, 0x9a, 0xde}));
    // 1-bit gray gives 0 or 255.
    const ByteVec gray1 = {0, 0xa0};
    // 0xa0 is 1010 0000; the top three bits 1, 0, 1 are the pixels white, black, white, and the
    // remaining five bits are padding.
    EXPECT_EQ(decode_ok(ihdr_plus([&](PngBuilder& b) { b.idat(zlib_compress(gray1)).iend(); }, 3, 1, 1, 0)),
              (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}));
    // A 16-bit RGB key is compared at full precision.
    const ByteVec rgb16 = {0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7};
    // The two pixels differ only in the low byte of blue, 0x0506 against 0x0507. Both become 1, 3,
    // 5 in 8 bits, so a key compared after the reduction would make both transparent.
    const auto px = decode_ok(ihdr_plus(
        [&](PngBuilder& b) {
            b.chunk("tRNS", {1, 2, 3, 4, 5, 6}).idat(zlib_compress(rgb16)).iend();
        },
        2, 1, 16, 2));
    EXPECT_EQ(px, (std::vector<uint8_t>{1, 3, 5, 0, 1, 3, 5, 255}));
}

TEST(PngDecodeCases, RawOutputAndUnknownChunks) {
    State state;
    // With this off the output keeps the color type and bit depth of the file instead of becoming
    // 8-bit RGBA.
    state.decoder.convert_to_raw = 0;
    state.decoder.keep_unknown_chunks = 1;
    const ByteVec gray1 = {0, 0xa0, 0, 0x40};  // 3x2, 1 bit: rows pack without padding
    const ByteVec bytes = ihdr_plus(
        [&](PngBuilder& b) {
            b.chunk("abCD", {1}).idat(zlib_compress(gray1)).chunk("efGH", {2, 3}).iend();
        },
        3, 2, 1, 0);
    std::vector<uint8_t> px;
    unsigned w, h;
    ASSERT_EQ(decode_png_bytes(px, &w, &h, state, bytes), 0u);
    EXPECT_EQ(px, std::vector<uint8_t>{0xa8});  // 101 then 010
    EXPECT_EQ(state.raw_mode.color_type, 0u);
    EXPECT_EQ(state.raw_mode.bit_depth, 1u);
    // Kept chunks are stored whole: 4 bytes each of length, type and CRC plus the data, so 12 + 1
    // here and 12 + 2 for the one after the image. With no PLTE in the file, a chunk ahead of IDAT
    // counts as before the palette.
    EXPECT_EQ(state.png_info.unknown_chunks[unknown_before_palette].size(), 13u);
    EXPECT_EQ(state.png_info.unknown_chunks[unknown_before_image_data].size(), 0u);
    EXPECT_EQ(state.png_info.unknown_chunks[unknown_after_image_data].size(), 14u);
}

TEST(PngDecodeCases, HeaderInspection) {
    State state;
    unsigned w = 0, h = 0;
    // There is no image data at all, yet the call succeeds, since it looks no further than the
    // header.
    const ByteVec bytes = ihdr_plus([](PngBuilder& b) { b.iend(); }, 640, 480, 16, 2, 1);
    EXPECT_EQ(inspect_png_header(&w, &h, state, bytes.data(), bytes.size()), 0u);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(state.png_info.color.color_type, 2u);
    EXPECT_EQ(state.png_info.color.bit_depth, 16u);
    EXPECT_EQ(state.png_info.interlace_method, 1u);
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

TEST(PngDecodeCases, StateIsResetBetweenDecodes) {
    State state;
    // Belongs to the encoder. It is set before the first decode to show that two decodes leave it
    // alone.
    state.png_info.encoded_color_type = 3;
    std::vector<uint8_t> px;
    unsigned w, h;
    const ByteVec palette_file = ihdr_plus(
        [](PngBuilder& b) {
            // One entry with alpha 7, and both rows use index 0, so the palette and tRNS really
            // are in the state before the gray file follows.
            b.chunk("PLTE", {1, 2, 3}).chunk("tRNS", {7}).idat(zlib_compress({0, 0, 0, 0, 0, 0})).iend();
        },
        2, 2, 8, 3, 0);
    ASSERT_EQ(decode_png_bytes(px, &w, &h, state, palette_file), 0u);
    EXPECT_EQ(state.png_info.color.palette_size, 1u);
    EXPECT_EQ(px, (std::vector<uint8_t>{1, 2, 3, 7, 1, 2, 3, 7, 1, 2, 3, 7, 1, 2, 3, 7}));
    // Needed because decoding appends to the vector. The third decode below skips this step on
    // purpose: 16 + 16 bytes give 32.
    px.clear();
    ASSERT_EQ(decode_png_bytes(px, &w, &h, state, simple_gray()), 0u);
    EXPECT_EQ(state.png_info.color.color_type, 0u);
    EXPECT_EQ(state.png_info.color.palette_size, 0u);
    EXPECT_EQ(state.png_info.color.key_defined, 0u);
    // The encoder's result is not part of what a decode clears.
    EXPECT_EQ(state.png_info.encoded_color_type, 3u);
    // Appending keeps what the vector held.
    ASSERT_EQ(decode_png_bytes(px, &w, &h, state, simple_gray()), 0u);
    EXPECT_EQ(px.size(), 32u);
}

}  // namespace
}  // namespace tolvar
