/*
 * Checks the optimal compressor from two sides: whole streams are decoded again and measured, and
 * the option table and block merging are called directly. Most stream tests go through run_optimal
 * and expect_round_trip, which together cover compression with given settings and decoding by
 * zlib. Output must depend on neither the thread count nor the match cache budget, so those tests
 * compare streams byte for byte. The count of started threads outlives a single call, so the
 * thread test compares readings taken before and after each run.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include "core/codec/deflate/block_splitter.h"
#include "core/codec/deflate/deflate_backends.h"
#include "core/codec/deflate/greedy_parse.h"
#include "core/codec/deflate/iterated_parse.h"
#include "core/codec/deflate/optimal_compressor.h"
#include "deflate/sample_inputs.h"
#include "deflate/stream_inspector.h"

namespace tolvar::test {
namespace {

// All three settings are narrowed to uint8_t, so an iteration count of -1, which
// make_optimal_options accepts, would arrive here as 255. A failing return code is recorded and
// gives an empty vector, which no decoder accepts as a complete stream.
std::vector<uint8_t> run_optimal(const std::vector<uint8_t>& in, int preset, int iterations, int threads) {
    CompressorParams params;
    params.optimal_level = uint8_t(preset);
    params.optimal_iterations = uint8_t(iterations);
    params.optimal_threads = uint8_t(threads);
    unsigned char* out = nullptr;
    size_t out_size = 0;
    const unsigned rc = optimal_deflate(&out, &out_size, in.data(), in.size(), &params);
    EXPECT_EQ(rc, 0u);
    if (rc != 0) return {};
    std::vector<uint8_t> v(out, out + out_size);
    std::free(out);
    return v;
}

// A failed ASSERT leaves only this helper, not the test that called it, so later checks in the
// caller still run. Sizes are compared first to give a readable message for truncated or overlong
// output.
void expect_round_trip(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> back;
    ASSERT_TRUE(zlib_inflate(stream, &back));
    ASSERT_EQ(back.size(), in.size());
    ASSERT_TRUE(back == in);
}

// Window bits of -15 ask zlib for raw deflate with a 32 KiB window and no header or checksum, so
// the size compares directly with the streams made here. The buffer is sized by deflateBound,
// which lets one call with Z_FINISH complete the stream.
size_t zlib_level9_size(const std::vector<uint8_t>& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    ::deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

TEST(OptimalDeflate, RoundTripsEverySampleForEachPresetAndThreadCount) {
    struct Setup {
        int preset, iterations, threads;
    };
    for (const Setup& setup :
         {Setup{2, 1, 1}, Setup{5, 3, 1}, Setup{5, 3, 2}, Setup{9, 2, 4}, Setup{12, 0, 1}}) {
        for (const SampleInput& s : sample_inputs()) {
            SCOPED_TRACE(s.name + " preset " + std::to_string(setup.preset) + " threads " +
                         std::to_string(setup.threads));
            const auto stream = run_optimal(s.bytes, setup.preset, setup.iterations, setup.threads);
            expect_round_trip(stream, s.bytes);
            const StreamFacts facts = inspect_deflate(stream);
            ASSERT_TRUE(facts.ok) << facts.error;
            EXPECT_EQ(facts.bytes_read, stream.size());
            for (size_t i = 0; i < facts.block_final.size(); ++i) {
                // Exactly the last block may carry the final flag: one set earlier would make a
                // decoder stop there and drop the rest.
                EXPECT_EQ(facts.block_final[i], i + 1 == facts.block_final.size());
            }
        }
    }
}

TEST(OptimalDeflate, EmptyInputIsOneFinalEmptyBlock) {
    const auto stream = run_optimal({}, 5, 1, 8);
    const StreamFacts facts = inspect_deflate(stream);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.block_types.size(), 1u);
    EXPECT_TRUE(facts.block_final[0]);
    EXPECT_TRUE(facts.output.empty());
}

TEST(OptimalDeflate, SameBytesWhateverTheThreadCount) {
    auto in = mixed_bytes(400000, 11);
    const auto lines = filtered_scanlines(400, 300, 12);
    in.insert(in.end(), lines.begin(), lines.end());
    const auto one = run_optimal(in, 5, 2, 1);
    expect_round_trip(one, in);
    EXPECT_EQ(run_optimal(in, 5, 2, 2), one);
    EXPECT_EQ(run_optimal(in, 5, 2, 8), one);
    EXPECT_GE(inspect_deflate(one).block_types.size(), 2u);
}

TEST(OptimalDeflate, ThreadsStartOnlyFromTheMinimumInput) {
    const deflate::OptimalOptions o = deflate::make_optimal_options(5, 1, 8);
    // Preset 5 sets the minimum to 1,300 bytes, so this input has 1,299: the largest size that
    // must still run without workers although 8 threads are allowed.
    const auto small = mixed_bytes(o.min_threaded_input - 1, 13);
    uint64_t before = deflate::optimal_threads_started();
    expect_round_trip(run_optimal(small, 5, 1, 8), small);
    EXPECT_EQ(deflate::optimal_threads_started(), before);

    const auto large = mixed_bytes(200000, 14);
    before = deflate::optimal_threads_started();
    expect_round_trip(run_optimal(large, 5, 1, 8), large);
    EXPECT_GT(deflate::optimal_threads_started(), before);
    // The upper bound also holds the number of workers to the 8 requested over the whole call, not
    // just at one time.
    EXPECT_LE(deflate::optimal_threads_started(), before + 8);

    // One thread asked for: never a worker, whatever the size.
    before = deflate::optimal_threads_started();
    run_optimal(large, 5, 1, 1);
    EXPECT_EQ(deflate::optimal_threads_started(), before);
}

TEST(OptimalDeflate, CrossesTheMasterBlock) {
    // Scanlines, then a copy of their start so that matches reach across the
    // 5,000,000-byte boundary.
    auto in = filtered_scanlines(1250, 1000, 15);  // 5,001,000 bytes
    in.insert(in.end(), in.begin(), in.begin() + 30000);
    // Guards the premise of the test: 5,000,000 is the master_block value the options carry, and
    // an input no longer than that would never reach a second master block.
    ASSERT_GT(in.size(), 5000000u);
    expect_round_trip(run_optimal(in, 2, 1, 2), in);
}

TEST(OptimalDeflate, BeatsZlibsBestLevel) {
    for (const auto& in :
         {text_bytes(100000, 16), filtered_scanlines(300, 200, 17), mixed_bytes(200000, 18)}) {
        EXPECT_LT(run_optimal(in, 5, 5, 1).size(), zlib_level9_size(in));
    }
}

TEST(OptimalDeflate, SameBytesWhenTheMatchCacheMustBeHeldInWindows) {
    // A tight budget makes every block's cache a sequence of windows that is
    // searched again in each round: slower, but the parse must not change.
    const std::vector<uint8_t> inputs[] = {mixed_bytes(150000, 41), filtered_scanlines(200, 150, 42)};
    for (const auto& in : inputs) {
        deflate::OptimalOptions roomy = deflate::make_optimal_options(5, 3, 1);
        deflate::OptimalOptions tight = roomy;
        // The cache budget is not among the settings run_optimal takes, so this test fills in the
        // options and calls optimal_compress itself. Only the first stream needs decoding, because
        // the second must equal it.
        tight.match_cache_bytes = 16384;
        const auto a = deflate::optimal_compress(in.data(), in.size(), roomy);
        expect_round_trip(a, in);
        EXPECT_EQ(deflate::optimal_compress(in.data(), in.size(), tight), a);
    }
}

TEST(OptimalDeflate, MatchesReachAFullWindowBack) {
    // Random bytes, then a copy of their start: the copy is only cheap as
    // matches exactly 32,768 bytes back.
    auto in = random_bytes(32768, 43);
    in.insert(in.end(), in.begin(), in.begin() + 4000);
    const auto stream = run_optimal(in, 5, 2, 1);
    expect_round_trip(stream, in);
    const StreamFacts facts = inspect_deflate(stream);
    ASSERT_TRUE(facts.ok) << facts.error;
    EXPECT_EQ(facts.max_distance, 32768u);
    // Random bytes do not shrink, so the first 32,768 stay at about full size. The 4,000 copied
    // bytes need only 16 matches of up to 258 bytes, which fit in the 200 spare bytes along with
    // the block headers; as literals they would add about 4,000.
    EXPECT_LT(stream.size(), 32768u + 200u);
}

TEST(OptimalDeflate, LongRunsOfOneByteStayCheapAndRight) {
    // Runs of one byte much longer than a match, of varying lengths, with a
    // few stray bytes: the parse must still end every run exactly.
    std::vector<uint8_t> in;
    uint32_t x = 44;
    while (in.size() < 2000000) {
        // Unsigned arithmetic wraps, so the sequence is the same in each run. Run lengths fall
        // between 1,000 and 70,999 bytes, and the stray byte comes from other bits than the run's
        // value, though the two can still be equal.
        x = x * 1103515245u + 12345u;
        in.insert(in.end(), 1000 + (x >> 8) % 70000, uint8_t(x >> 24));
        in.push_back(uint8_t(x >> 16));
    }
    const auto stream = run_optimal(in, 5, 3, 2);
    expect_round_trip(stream, in);
    // Literals at their cheapest, one bit each, would take an eighth of the input, so staying
    // under a hundredth requires long matches.
    EXPECT_LT(stream.size(), in.size() / 100);
}

TEST(BlockMerge, JoinsBlocksOfOneKindAndKeepsDifferentKindsApart) {
    // Two stretches of one source (16 letters drawn at random, each with a
    // full window of the same before it, so that their statistics match),
    // then noise over all 256 byte values: three blocks.
    std::vector<uint8_t> in = random_bytes(60000, 45);
    // 256 is a multiple of 16, so random bytes map evenly onto the letters a to p and each letter
    // carries 4 bits.
    for (uint8_t& c : in) c = uint8_t('a' + c % 16);
    const auto noise = random_bytes(10000, 46);
    in.insert(in.end(), noise.begin(), noise.end());
    deflate::MatchFinder finder(in.data(), in.size(), 0, 64);
    std::vector<deflate::ParsedBlock> blocks;
    uint64_t bits_before = 0;
    // The first block starts at 40,000, beyond the 32,768-byte window, so its parse has as much
    // history to match against as the second.
    for (const auto& [b, e] : {std::pair<size_t, size_t>{40000, 50000}, {50000, 60000}, {60000, 70000}}) {
        deflate::ParsedBlock block{b, e, {}};
        // Passing e as the limit stops matches at the block's end, so each parse covers exactly
        // its own range and two neighbours can be joined by appending symbols.
        deflate::greedy_parse(
            in.data(), b, e, [&](size_t pos) { return finder.longest(pos, e); }, &block.symbols);
        bits_before += deflate::estimated_block_bits(block.symbols.data(), block.symbols.size());
        blocks.push_back(std::move(block));
    }
    // Merging changes the vector in place, so the three separate parses are kept for comparison
    // and for the second call.
    const std::vector<deflate::ParsedBlock> original = blocks;
    // The expected result is 2 because the letter blocks join and the noise stays apart. In the
    // later call on blocks 1 to 3 nothing joins and the result is 3, although that range holds
    // only two blocks, so it is not a count of the range.
    ASSERT_EQ(deflate::merge_neighbour_blocks(&blocks, 0, blocks.size()), 2u);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].begin, 40000u);
    EXPECT_EQ(blocks[0].end, 60000u);
    EXPECT_EQ(blocks[1].begin, 60000u);
    EXPECT_EQ(blocks[1].end, 70000u);
    // The joined block is the two parses one after the other, and cheaper.
    std::vector<deflate::Lz77Symbol> expected = original[0].symbols;
    expected.insert(expected.end(), original[1].symbols.begin(), original[1].symbols.end());
    ASSERT_EQ(blocks[0].symbols.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(blocks[0].symbols[i].litlen, expected[i].litlen);
        ASSERT_EQ(blocks[0].symbols[i].dist, expected[i].dist);
    }
    uint64_t bits_after = 0;
    for (const auto& b : blocks)
        bits_after += deflate::estimated_block_bits(b.symbols.data(), b.symbols.size());
    EXPECT_LT(bits_after, bits_before);
    // Only the range given is considered: letters next to noise stay apart,
    // and the block before the range is left alone.
    std::vector<deflate::ParsedBlock> again = original;
    // The call above showed that blocks 0 and 1 do merge when both are in range, so finding all
    // three here proves that the start index is respected.
    EXPECT_EQ(deflate::merge_neighbour_blocks(&again, 1, 3), 3u);
    EXPECT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].end, 50000u);
    EXPECT_EQ(again[1].end, 60000u);
}

TEST(OptimalOptions, PresetTable) {
    struct Row {
        int preset;
        int iterations_in, iterations_out;
        size_t min_threaded, greedy_check, min_optimal;
    };
    // An iteration count of -1 leaves the choice to the preset: preset 5 then gives 8, while an
    // explicit 1 stays 1. Preset 15 differs, turning a request for 1 into 15.
    const Row rows[] = {
        {0, 3, 3, 800, 0, 80},      {1, -1, 1, 800, 0, 80},    {2, 1, 1, 800, 0, 80},
        {3, -1, 1, 2000, 0, 180},   {4, -1, 2, 2000, 0, 180},  {5, -1, 8, 1300, 800, 80},
        {5, 1, 1, 1300, 800, 80},   {6, -1, 8, 1300, 800, 80}, {7, -1, 13, 1000, 1800, 80},
        {8, -1, 60, 800, 2000, 80}, {9, 4, 4, 800, 3000, 80},  {15, 1, 15, 800, 3000, 80},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("preset " + std::to_string(r.preset) + " iterations " + std::to_string(r.iterations_in));
        const auto o = deflate::make_optimal_options(r.preset, r.iterations_in, 3);
        EXPECT_EQ(o.iterations, r.iterations_out);
        EXPECT_EQ(o.min_threaded_input, r.min_threaded);
        EXPECT_EQ(o.greedy_check_symbols, r.greedy_check);
        EXPECT_EQ(o.min_optimal_block, r.min_optimal);
        EXPECT_EQ(o.threads, 3);
        EXPECT_EQ(o.master_block, 5000000u);
        EXPECT_EQ(o.passes, 0);
    }
}

}  // namespace
}  // namespace tolvar::test
