/*
 * Compresses sample inputs with a range of fast compressor numbers and decodes the results to
 * check both content and block structure. Every test gets its streams from run_fast, then hands
 * them to zlib, to inspect_deflate or to a plain comparison. zlib shows that an independent
 * decoder accepts the stream, while the inspector exposes block types, final flags and match
 * counts. The tests share nothing but the constant list of numbers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/codec/deflate/deflate_backends.h"
#include "deflate/sample_inputs.h"
#include "deflate/stream_inspector.h"

namespace tolvar::test {
namespace {

const int sample_numbers[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 50, 77, 80, 88, 89, 200};

// A failing return code is recorded without stopping the test, and the empty vector handed back is
// then no valid stream, since even an empty input takes 5 bytes. The cast to uint8_t limits
// numbers to 0 through 255; 256 would wrap to 0.
std::vector<uint8_t> run_fast(int number, const std::vector<uint8_t>& in) {
    CompressorParams params;
    params.fast_level = uint8_t(number);
    unsigned char* out = nullptr;
    size_t out_size = 0;
    const unsigned rc = fast_deflate(&out, &out_size, in.data(), in.size(), &params);
    EXPECT_EQ(rc, 0u);
    if (rc != 0) return {};
    std::vector<uint8_t> v(out, out + out_size);
    // The buffer is the caller's to release with std::free, so its bytes must be copied into the
    // vector first.
    std::free(out);
    return v;
}

TEST(FastDeflate, EveryCompressorRoundTripsEverySample) {
    for (const SampleInput& s : sample_inputs()) {
        for (int number : sample_numbers) {
            SCOPED_TRACE(s.name + " with compressor " + std::to_string(number));
            const auto stream = run_fast(number, s.bytes);
            std::vector<uint8_t> back;
            ASSERT_TRUE(zlib_inflate(stream, &back));
            ASSERT_EQ(back, s.bytes);
            const StreamFacts facts = inspect_deflate(stream);
            ASSERT_TRUE(facts.ok) << facts.error;
            EXPECT_TRUE(facts.block_final.back());
        }
    }
}

TEST(FastDeflate, InputsBelowSixteenBytesAreOneStoredFinalBlock) {
    for (size_t size : {0u, 1u, 10u, 15u}) {
        const std::vector<uint8_t> in(size, 'a');
        for (int number : sample_numbers) {
            SCOPED_TRACE("size " + std::to_string(size) + " compressor " + std::to_string(number));
            const auto stream = run_fast(number, in);
            const StreamFacts facts = inspect_deflate(stream);
            ASSERT_TRUE(facts.ok) << facts.error;
            EXPECT_EQ(facts.block_types, std::vector<int>{0});
            EXPECT_EQ(facts.output, in);
            // Three header bits padded to a byte, two bytes of length and two of its complement
            // make 5 bytes of overhead: 15 bytes in give 20 out, and an empty input gives 5.
            EXPECT_EQ(stream.size(), size + 5);
        }
    }
}

TEST(FastDeflate, UnlistedNumbersBehaveLikeNumberZero) {
    const auto inputs = sample_inputs();
    for (int number : {14, 50, 76, 78, 90, 255}) {
        for (const SampleInput& s : inputs) {
            SCOPED_TRACE(s.name + " with compressor " + std::to_string(number));
            EXPECT_EQ(run_fast(number, s.bytes), run_fast(0, s.bytes));
        }
    }
}

TEST(FastDeflate, NumberZeroFindsMatches) {
    // A greedy matcher, not stored blocks: a long run must shrink.
    const auto stream = run_fast(0, std::vector<uint8_t>(100000, 3));
    // Literals alone cost at least one bit each, 12,500 bytes here, so only matches can get under
    // the limit; at 258 bytes a match, about 388 are enough.
    EXPECT_LT(stream.size(), 1000u);
}

TEST(FastDeflate, DeeperNumbersDoNotLoseToShallowOnes) {
    const auto in = filtered_scanlines(300, 200, 9);
    EXPECT_LE(run_fast(12, in).size(), run_fast(0, in).size());
    EXPECT_LE(run_fast(7, in).size(), run_fast(2, in).size());
}

TEST(LiteralsOnly, StreamsHoldNoMatches) {
    auto inputs = sample_inputs();
    inputs.push_back({"text_then_noise", [] {
                          auto v = text_bytes(60000, 5);
                          auto r = random_bytes(60000, 6);
                          v.insert(v.end(), r.begin(), r.end());
                          return v;
                      }()});
    for (const SampleInput& s : inputs) {
        SCOPED_TRACE(s.name);
        const auto stream = run_fast(77, s.bytes);
        const StreamFacts facts = inspect_deflate(stream);
        ASSERT_TRUE(facts.ok) << facts.error;
        EXPECT_EQ(facts.output, s.bytes);
        EXPECT_EQ(facts.matches, 0u);
        EXPECT_EQ(facts.bytes_read, stream.size());
    }
}

TEST(LiteralsOnly, SplitsWhereStatisticsChangeAndBoundsBlocks) {
    // Text then noise: two clearly different byte distributions.
    auto in = text_bytes(60000, 5);
    const auto noise = random_bytes(60000, 6);
    in.insert(in.end(), noise.begin(), noise.end());
    StreamFacts facts = inspect_deflate(run_fast(77, in));
    ASSERT_TRUE(facts.ok);
    EXPECT_GE(facts.block_types.size(), 2u);

    // Uniform statistics, but no block may exceed 300,000 bytes.
    const auto text = text_bytes(1000000, 7);
    facts = inspect_deflate(run_fast(77, text));
    ASSERT_TRUE(facts.ok);
    // 1,000,000 / 300,000 is 3.3, so the size limit alone forces at least 4 blocks.
    EXPECT_GE(facts.block_types.size(), 4u);
    EXPECT_EQ(facts.output, text);

    // Text is far below 8 bits a byte even without matches.
    EXPECT_LT(run_fast(77, text).size(), text.size() * 6 / 10);
}

}  // namespace
}  // namespace tolvar::test
