/*
 * Builds PNG streams chunk by chunk and checks two operations on them. The scan fills an ImageJob
 * with facts about a file and returns a nonzero code to refuse it. The carry-over edits an
 * encoder's result in place, adding chunks from the input as the job's strip mode and keep_iccp
 * allow, and returns false when it can't. No scan runs before the carry-over here, so those tests
 * set the job's fields by hand, and the failure cases compare the result with a copy taken before
 * the call.
 */
#include "core/png/png_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/png_builder.h"

namespace tolvar {
namespace {

using test::ByteVec;
using test::PngBuilder;

// Rows of a tiny image, filter byte 0 each.
ByteVec image_rows(uint32_t width, uint32_t height, uint32_t bytes_per_pixel) {
    // Each row has one filter byte before its pixels: 3 x 2 at one byte per pixel gives 2 * (1 +
    // 3) = 8 bytes. The cast makes the outer product a size_t one.
    return ByteVec(static_cast<size_t>(height) * (1 + width * bytes_per_pixel), 0);
}

std::vector<std::string> chunk_types(const ByteVec& png) {
    std::vector<std::string> types;
    for (const auto& c : test::parse_chunks(png)) types.push_back(c.type);
    return types;
}

// The facts a scan records, and the code it returns.
struct Scanned {
    ImageJob job;
    unsigned code = 0;
};

Scanned scan(const ByteVec& png, PngMode mode = PngMode::automatic) {
    JobOptions job_asked;
    job_asked.png_mode = mode;
    // The job is built from its options, so the mode has to be set before this line; code keeps
    // its default of 0 until the scan returns.
    Scanned scanned{ImageJob(job_asked)};
    State state;
    scanned.code = scan_png_chunks(png, state, &scanned.job);
    return scanned;
}

TEST(ScanPngChunks, RecordsTheFactsOfAFile) {
    const ByteVec png = PngBuilder()
                            .ihdr(3, 2, 8, 3)
                            .chunk("iCCP", {'x', 0, 0})
                            .chunk("PLTE", ByteVec(9, 1))
                            .chunk("tRNS", {0, 255})
                            .chunk("fcTL", ByteVec(26, 0))
                            .idat(test::zlib_compress(image_rows(3, 2, 1)))
                            .idat({})
                            .iend()
                            .bytes();
    const Scanned scanned = scan(png);
    const ImageJob& job = scanned.job;
    EXPECT_EQ(scanned.code, 0u);
    EXPECT_EQ(job.structure_count, 3);
    EXPECT_EQ(job.animated, 1) << "fcTL alone marks an animation";
    EXPECT_EQ(job.frame_count, 1);
    // Counted in bytes of PLTE, not in colours: three RGB entries give 9. tRNS has one byte per
    // entry, so its 2 covers two of them.
    EXPECT_EQ(job.palette_entries, 9);
    EXPECT_EQ(job.trns_entries, 2);
    EXPECT_EQ(job.has_iccp, 1);
    EXPECT_EQ(job.keep_iccp, 1);
    EXPECT_EQ(job.color_type, 3);
    // Four bytes per pixel although this palette image stores one, so the stride doesn't follow
    // the file's own layout.
    EXPECT_EQ(job.pixel_stride, 4);
    EXPECT_EQ(job.pixel_count, 6u);
}

TEST(ScanPngChunks, Refusals) {
    // Data for a single RGB pixel, reused by the cases with huge dimensions. They can still be
    // accepted, so the scan doesn't hold the amount of pixel data against the header.
    const ByteVec idat = test::zlib_compress(image_rows(1, 1, 3));
    struct Case {
        const char* name;
        ByteVec png;
        PngMode mode;
        bool refused;
    };
    // 16383 * 16383 = 268402689 pixels pass and 268419072 don't. 65536 * 65537 is 2^32 + 65536,
    // which would wrap to a harmless-looking 65536 in 32 bits. Two IHDR and an IDAT make three
    // chunks, as many as a complete IHDR, IDAT and IEND, so a bare count can't stand in for
    // finding IEND. After IEND the type must still be four letters, but the filler CRC 1, 2, 3, 4
    // is accepted there.
    const Case cases[] = {
        {"largest accepted", PngBuilder().ihdr(16383, 16383, 8, 2).idat(idat).iend().bytes(),
         PngMode::automatic, false},
        {"one pixel more", PngBuilder().ihdr(16384, 16383, 8, 2).idat(idat).iend().bytes(),
         PngMode::automatic, true},
        {"product beyond 32 bits", PngBuilder().ihdr(65536, 65537, 8, 2).idat(idat).iend().bytes(),
         PngMode::automatic, true},
        {"16-bit lossless", PngBuilder().ihdr(1, 1, 16, 2).idat(idat).iend().bytes(), PngMode::lossless,
         true},
        {"16-bit automatic", PngBuilder().ihdr(1, 1, 16, 2).idat(idat).iend().bytes(), PngMode::automatic,
         false},
        {"no IEND", PngBuilder().ihdr(1, 1, 8, 2).idat(idat).bytes(), PngMode::automatic, true},
        {"two IHDR, no IEND", PngBuilder().ihdr(1, 1, 8, 2).ihdr(1, 1, 8, 2).idat(idat).bytes(),
         PngMode::automatic, true},
        {"garbage after IEND",
         PngBuilder()
             .ihdr(1, 1, 8, 2)
             .idat(idat)
             .iend()
             .raw({0, 0, 0, 0, 'a', 0, 'b', 'c', 1, 2, 3, 4})
             .bytes(),
         PngMode::automatic, true},
        {"bad header", ByteVec(40, 7), PngMode::automatic, true},
        {"chunk type with a digit", PngBuilder().ihdr(1, 1, 8, 2).chunk("ab1d", {}).idat(idat).iend().bytes(),
         PngMode::automatic, true},
        {"chunk type with a high byte",
         PngBuilder().ihdr(1, 1, 8, 2).chunk(std::string("\xE9") + "XIf", {}).idat(idat).iend().bytes(),
         PngMode::automatic, true},
        {"letters after IEND",
         PngBuilder()
             .ihdr(1, 1, 8, 2)
             .idat(idat)
             .iend()
             .raw({0, 0, 0, 0, 'a', 'b', 'c', 'd', 1, 2, 3, 4})
             .bytes(),
         PngMode::automatic, false},
        {"palette image without PLTE", PngBuilder().ihdr(1, 1, 8, 3).idat(idat).iend().bytes(),
         PngMode::automatic, true},
        {"palette image with one entry",
         PngBuilder().ihdr(1, 1, 8, 3).chunk("PLTE", {1, 2, 3}).idat(idat).iend().bytes(), PngMode::automatic,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares only zero against nonzero, so a case may change its refusal code without
        // failing here.
        EXPECT_EQ(scan(c.png, c.mode).code != 0, c.refused);
    }
}

// An input with chunks in every position, and an encoder result that
// carries only its own chunks.
struct CarryFixture {
    // Chunks stand before PLTE, between PLTE and IDAT, after IDAT and after IEND, so a test can
    // tell where each one lands. The tRNS byte differs from the result's 7, which shows whose copy
    // survived.
    ByteVec input = PngBuilder()
                        .ihdr(2, 1, 8, 3)
                        .chunk("gAMA", {0, 0, 177, 143})
                        .chunk("iCCP", {'p', 0, 0, 1})
                        .chunk("tIME", ByteVec(7, 1))
                        .chunk("PLTE", ByteVec(6, 9))
                        .chunk("tRNS", {0})
                        .chunk("bKGD", {0})
                        .chunk("npTc", {1})
                        .chunk("tEXt", {'a', 0, 'b'})
                        .idat(test::zlib_compress(image_rows(2, 1, 1)))
                        .chunk("zTXt", {'z', 0, 0})
                        .iend()
                        .chunk("eXIf", {1, 2})
                        .bytes();
    // PLTE has the same bytes as in the input, so bKGD's palette index still means the same colour
    // and may be carried over.
    ByteVec result = PngBuilder()
                         .ihdr(2, 1, 8, 3)
                         .chunk("PLTE", ByteVec(6, 9))
                         .chunk("tRNS", {7})
                         .idat(test::zlib_compress(image_rows(2, 1, 1)))
                         .iend()
                         .bytes();
};

TEST(CarryOverChunks, NoStripKeepsEverythingInItsPlace) {
    CarryFixture f;
    JobOptions job_asked;
    job_asked.strip_mode = StripMode::keep_all;
    ImageJob job(job_asked);
    job.keep_iccp = 1;
    ASSERT_TRUE(carry_over_chunks(f.input, f.result, &job));
    // Each chunk keeps its side of PLTE and IDAT, which PNG demands of some: gAMA and iCCP must
    // precede PLTE, bKGD must follow it. The input's eXIf is missing because it stood after IEND.
    const std::vector<std::string> want = {"IHDR", "gAMA", "iCCP", "tIME", "PLTE", "tRNS",
                                           "bKGD", "npTc", "tEXt", "IDAT", "zTXt", "IEND"};
    EXPECT_EQ(chunk_types(f.result), want);
    EXPECT_EQ(test::chunk_data(f.result, "tRNS"), ByteVec{7}) << "the input's tRNS is never copied";
}

TEST(CarryOverChunks, DefaultModeKeepsTheProfileAndItsCompanions) {
    CarryFixture f;
    JobOptions job_asked;
    job_asked.strip_mode = StripMode::by_rules;
    ImageJob job(job_asked);
    job.keep_iccp = 1;
    ASSERT_TRUE(carry_over_chunks(f.input, f.result, &job));
    // npTc stays along with iCCP, while gAMA, tIME, bKGD and both text chunks go. The result's own
    // PLTE and tRNS are not subject to the strip mode.
    const std::vector<std::string> want = {"IHDR", "iCCP", "PLTE", "tRNS", "npTc", "IDAT", "IEND"};
    EXPECT_EQ(chunk_types(f.result), want);
}

// A chunk whose CRC is wrong is never copied: the carry-over fails when it
// would keep one, and goes on when the strip mode drops it anyway.
TEST(CarryOverChunks, AKeptChunkWithAWrongCrcLeavesTheResultAlone) {
    const ByteVec rows = test::zlib_compress(image_rows(2, 1, 1));
    struct Case {
        const char* name;
        ByteVec input;
        uint8_t strip_mode;
        bool carried;
    };
    // The true passed to chunk() gives that chunk a wrong CRC. The first and last inputs are
    // identical and only the strip mode differs, so the CRC counts only for a chunk that would be
    // kept.
    const Case cases[] = {
        {"tEXt kept by -nostrip",
         PngBuilder()
             .ihdr(2, 1, 8, 3)
             .chunk("PLTE", ByteVec(6, 9))
             .chunk("tEXt", {'a', 0, 'b'}, true)
             .idat(rows)
             .iend()
             .bytes(),
         0, false},
        {"iCCP kept by default",
         PngBuilder()
             .ihdr(2, 1, 8, 3)
             .chunk("iCCP", {'p', 0, 0, 1}, true)
             .chunk("PLTE", ByteVec(6, 9))
             .idat(rows)
             .iend()
             .bytes(),
         1, false},
        {"tEXt dropped by default",
         PngBuilder()
             .ihdr(2, 1, 8, 3)
             .chunk("PLTE", ByteVec(6, 9))
             .chunk("tEXt", {'a', 0, 'b'}, true)
             .idat(rows)
             .iend()
             .bytes(),
         1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Supplies just the encoder result; the input comes from the case.
        CarryFixture f;
        const ByteVec before = f.result;
        JobOptions job_asked;
        job_asked.strip_mode = static_cast<StripMode>(c.strip_mode);
        ImageJob job(job_asked);
        job.keep_iccp = 1;
        EXPECT_EQ(carry_over_chunks(c.input, f.result, &job), c.carried);
        // Holds for the successful case too: its only extra chunk is dropped, and the input's PLTE
        // is not copied, so there is nothing to add.
        EXPECT_EQ(f.result, before);
    }
}

TEST(CarryOverChunks, MalformedChunkTypeLeavesTheResultAlone) {
    CarryFixture f;
    // The explicit length 4 is needed because the literal holds a zero byte; without it the string
    // would end after "a".
    ByteVec input = PngBuilder().ihdr(2, 1, 8, 3).chunk(std::string("a\0cd", 4), {1}).iend().bytes();
    const ByteVec before = f.result;
    JobOptions job_asked;
    job_asked.strip_mode = StripMode::keep_all;
    ImageJob job(job_asked);
    EXPECT_FALSE(carry_over_chunks(input, f.result, &job));
    // The same result goes into the next two calls, so it must come out of each failure whole for
    // the later comparisons to mean anything.
    EXPECT_EQ(f.result, before);
    // A type of four bytes that are not all letters.
    input = PngBuilder().ihdr(2, 1, 8, 3).chunk("tE1t", {1}).iend().bytes();
    EXPECT_FALSE(carry_over_chunks(input, f.result, &job));
    EXPECT_EQ(f.result, before);
    // A kept chunk whose data runs past the end of the input.
    ByteVec truncated = PngBuilder().ihdr(2, 1, 8, 3).chunk("tEXt", ByteVec(50, 'x')).bytes();
    // The cut takes the 4 CRC bytes and 26 data bytes, leaving 24 of the 50 that the chunk's
    // length field still announces.
    truncated.resize(truncated.size() - 30);
    EXPECT_FALSE(carry_over_chunks(truncated, f.result, &job));
    EXPECT_EQ(f.result, before);
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

TEST(CarryOverChunks, ColourChunksGoWhenTheColourLayoutChanged) {
    CarryFixture f;
    // The encoder chose another palette order: bKGD's index would point elsewhere.
    f.result = PngBuilder()
                   .ihdr(2, 1, 8, 3)
                   .chunk("PLTE", {9, 9, 9, 1, 2, 3})
                   .idat(test::zlib_compress(image_rows(2, 1, 1)))
                   .iend()
                   .bytes();
    JobOptions job_asked;
    job_asked.strip_mode = StripMode::keep_all;
    ImageJob job(job_asked);
    job.keep_iccp = 1;
    // Leaving bKGD out is no failure: the call still returns true, and tEXt, which doesn't depend
    // on the palette, is carried as usual.
    ASSERT_TRUE(carry_over_chunks(f.input, f.result, &job));
    const auto types = chunk_types(f.result);
    EXPECT_EQ(std::count(types.begin(), types.end(), "bKGD"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "tEXt"), 1);
}

}  // namespace
}  // namespace tolvar
