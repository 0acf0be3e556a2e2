// Peak-memory estimates read from PNG and JPEG headers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "codec/png_builder.h"
#include "core/driver/job_setup.h"
#include "core/jpg/read/jpeg_memory_estimate.h"
#include "core/png/png_memory_estimate.h"
#include "support/test_support.h"

namespace tolvar {
namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

// The estimate of a file holding `bytes`.
template <typename Estimate>
uint64_t estimate_of(const test::Bytes& bytes, const ImageJob& job, Estimate estimate) {
    // The estimators read from a descriptor, so the bytes have to be in a real file; the directory
    // object must outlive the call.
    test::ScratchDir dir;
    test::write_file(dir / "f", bytes);
    const int fd = ::open((dir / "f").c_str(), O_RDONLY);
    const uint64_t result = estimate(fd, bytes.size(), job);
    ::close(fd);
    return result;
}

uint64_t png_estimate(const test::Bytes& bytes, const ImageJob& job) {
    return estimate_of(bytes, job, estimate_png_memory);
}
uint64_t jpeg_estimate(const test::Bytes& bytes, const ImageJob& job) {
    return estimate_of(bytes, job, estimate_jpeg_memory);
}

test::Bytes png_header(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                       uint8_t interlace = 0, uint32_t frames = 0) {
    test::PngBuilder png;
    png.ihdr(width, height, depth, color_type, interlace);
    // The chunk holds two big-endian 32-bit numbers, the frame count and the play count. Only the
    // lowest byte of the count is filled, so frames must stay below 256. It stands before the
    // image data, as the format requires.
    if (frames) png.chunk("acTL", {0, 0, 0, static_cast<uint8_t>(frames), 0, 0, 0, 0});
    // Two compressed zero bytes are far too little for the declared sizes, which is enough here
    // because the estimates come from headers.
    return png.idat(test::zlib_compress({0, 0})).iend().bytes();
}

// A baseline JPEG's start: SOI, a comment, and a frame header with
// `components` components of the given sampling (h << 4 | v).
test::Bytes jpeg_header(uint16_t width, uint16_t height, std::vector<uint8_t> sampling) {
    // The comment's length of 6 counts its own two bytes and the four letters. A reader has to
    // step over this segment to find the frame header.
    test::Bytes b = {0xFF, 0xD8, 0xFF, 0xFE, 0, 6, 'h', 'e', 'l', 'o'};
    const uint8_t n = static_cast<uint8_t>(sampling.size());
    // Two bytes of length, one of precision, four of height and width, one for the count, and
    // three for each component: 17 for a color image.
    const uint16_t length = static_cast<uint16_t>(8 + 3 * n);
    test::Bytes frame = {0xFF,
                         0xC0,
                         static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length),
                         8,
                         static_cast<uint8_t>(height >> 8),
                         static_cast<uint8_t>(height),
                         static_cast<uint8_t>(width >> 8),
                         static_cast<uint8_t>(width),
                         n};
    for (uint8_t c = 0; c < n; ++c) frame.insert(frame.end(), {static_cast<uint8_t>(c + 1), sampling[c], 0});
    b.insert(b.end(), frame.begin(), frame.end());
    b.insert(b.end(), {0xFF, 0xD9});
    // Pads with zeros to 518 bytes, the size of the tiny file tested at the end, and never cuts a
    // longer header.
    b.resize(std::max<size_t>(b.size(), 518), 0);
    return b;
}

// Sets the same level for PNG and JPEG so that both groups of tests can share it. The job's file
// size is fixed at 1000; the estimators get the size of the tested bytes as an argument of their
// own.
ImageJob job_with(uint8_t level, bool lossless, int16_t resize = 0) {
    DefaultFlags flags;
    flags.png_level = level;
    flags.jpg_level = level;
    flags.lossless = lossless;
    flags.resize = resize;
    return build_job(flags, 1000);
}

TEST(PngMemoryEstimate, HeaderFacts) {
    test::ScratchDir dir;
    test::write_file(dir / "a.png", png_header(640, 480, 16, 6, 1, 7));
    const int fd = ::open((dir / "a.png").c_str(), O_RDONLY);
    const PngHeaderFacts facts = read_png_header_facts(fd, 1000);
    ::close(fd);
    EXPECT_TRUE(facts.valid);
    EXPECT_EQ(facts.width, 640u);
    EXPECT_EQ(facts.height, 480u);
    EXPECT_EQ(facts.bit_depth, 16);
    EXPECT_EQ(facts.color_type, 6);
    EXPECT_EQ(facts.interlace, 1);
    EXPECT_EQ(facts.frame_count, 7u);
}

TEST(PngMemoryEstimate, GrowsWithPixelsDepthInterlaceFramesAndEffort) {
    const ImageJob lossless2 = job_with(2, true);
    const uint64_t base = png_estimate(png_header(4000, 4000, 8, 2), lossless2);
    // That is 64,000,000 bytes. The ull suffix keeps such products in 64 bits.
    EXPECT_GE(base, 4000ull * 4000 * 4) << "at least the decoded RGBA image";
    // Doubling the width adds 16 million pixels, which must add more than their four bytes each.
    EXPECT_GT(png_estimate(png_header(8000, 4000, 8, 2), lossless2), base + 4000ull * 4000 * 4);
    EXPECT_GT(png_estimate(png_header(4000, 4000, 16, 6), lossless2), base);
    EXPECT_GT(png_estimate(png_header(4000, 4000, 8, 2, 1), lossless2), base);
    EXPECT_GT(png_estimate(png_header(1000, 1000, 8, 2, 0, 10), lossless2),
              png_estimate(png_header(1000, 1000, 8, 2), lossless2) * 5);
    // More effort may cost the same but not less, hence the comparison that allows equality; the
    // next line does the same for less effort.
    EXPECT_GE(png_estimate(png_header(4000, 4000, 8, 2), job_with(4, false)), base);
    EXPECT_LE(png_estimate(png_header(4000, 4000, 8, 2), job_with(0, true)), base);
    // A valid 16000 x 16000 image needs gigabytes.
    EXPECT_GT(png_estimate(png_header(16000, 16000, 8, 2), lossless2), 3000 * MiB);
}

TEST(PngMemoryEstimate, HeadersThePipelineRefusesAreSmall) {
    const ImageJob job = job_with(2, false);
    // 70000 * 70000 is 4.9 billion pixels, which would wrap to about 605 million in 32 bits and
    // look acceptable. The last row starts with the first byte of the PNG signature but goes wrong
    // at the second and is too short for a header.
    const std::vector<test::Bytes> refused = {
        png_header(70000, 70000, 8, 6),  // more pixels than the decoder takes
        png_header(0, 100, 8, 6),
        test::Bytes(100, 'x'),
        test::Bytes(20, 0x89),
    };
    for (const test::Bytes& bytes : refused) EXPECT_LT(png_estimate(bytes, job), 64 * MiB);
}

TEST(JpegMemoryEstimate, FollowsTheFrameHeader) {
    const ImageJob lossless = job_with(255, true), lossy = job_with(255, false);
    // For 12 million pixels, gray has 12 million samples, 4:2:0 has 18 million because its two
    // color planes are a quarter size each, and 4:4:4 has 36 million. The estimates must follow
    // that order.
    const uint64_t gray = jpeg_estimate(jpeg_header(4000, 3000, {0x11}), lossless);
    const uint64_t sub420 = jpeg_estimate(jpeg_header(4000, 3000, {0x22, 0x11, 0x11}), lossless);
    const uint64_t full444 = jpeg_estimate(jpeg_header(4000, 3000, {0x11, 0x11, 0x11}), lossless);
    EXPECT_LT(gray, sub420);
    EXPECT_LT(sub420, full444);
    // Two bytes for each coefficient make 72,000,000 bytes.
    EXPECT_GE(full444, 3 * 4000ull * 3000 * 2) << "the coefficients of three full planes";
    const uint64_t lossy_full = jpeg_estimate(jpeg_header(4000, 3000, {0x22, 0x11, 0x11}), lossy);
    EXPECT_GE(lossy_full, 4000ull * 3000 * 3) << "the decoded pixels";
    const uint64_t lossy_scaled =
        jpeg_estimate(jpeg_header(4000, 3000, {0x22, 0x11, 0x11}), job_with(255, false, 500));
    EXPECT_LT(lossy_scaled, lossy_full / 2) << "a resize decodes the image scaled down";
}

TEST(JpegMemoryEstimate, TheIssuesTinyFileDeclaringAHugeImage) {
    // 518 bytes declaring 16384 x 16384 in 4:2:0: the codec would allocate
    // its coefficients (768 MiB) before finding the data missing.
    const uint64_t declared =
        jpeg_estimate(jpeg_header(16384, 16384, {0x22, 0x11, 0x11}), job_with(255, true));
    // 16384 * 16384 samples, one and a half times for 4:2:0, at two bytes each make the 768 MiB;
    // the bound sits a little below. Full color planes would need 1536 MiB.
    EXPECT_GT(declared, 700 * MiB);
    // In 4:4:4 it passes the codec's memory cap and is refused at once.
    EXPECT_LT(jpeg_estimate(jpeg_header(16384, 16384, {0x11, 0x11, 0x11}), job_with(255, true)), 64 * MiB);
    // The start and end markers with no frame header between them declare no size, so there is
    // nothing large to reserve.
    EXPECT_LT(jpeg_estimate(test::Bytes{0xFF, 0xD8, 0xFF, 0xD9}, job_with(255, true)), 64 * MiB);
}

}  // namespace
}  // namespace tolvar
