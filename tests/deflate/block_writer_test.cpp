/*
 * Tests the Huffman length builder, the block writer and the dynamic header planner against
 * independent answers. Code lengths are compared in total cost with a slow package-merge written
 * here. Blocks are built from hand-made symbol lists, written after a varying number of bits,
 * compared with the predicted size and type, and then decoded again by the stream inspector and
 * zlib. Header plans made repeatedly on one thread are compared with those of a new thread. The
 * random generators have fixed seeds, so a failing trial number can be reproduced.
 */
#include "core/codec/deflate/block_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "core/codec/deflate/dynamic_header.h"
#include "core/codec/deflate/fast_compressor.h"
#include "core/codec/deflate/huffman.h"
#include "deflate/sample_inputs.h"
#include "deflate/stream_inspector.h"

namespace tolvar::test {
namespace {

using deflate::BitWriter;
using deflate::Lz77Symbol;

// Textbook package-merge over full lists: the reference for the optimal
// total cost of a length-limited code.
uint64_t reference_limited_cost(std::vector<uint32_t> weights, int limit) {
    // Package-merge pairs neighbours from the cheapest up, so the leaves must be in rising order.
    // The packages then come out in rising order too, which std::merge below requires.
    std::sort(weights.begin(), weights.end());
    const size_t n = weights.size();
    if (n < 2) return n;  // one symbol, one bit
    // Each item: weight and how many times each leaf occurs inside it.
    struct Item {
        uint64_t weight;
        std::vector<int> uses;
    };
    std::vector<Item> leaves;
    for (size_t i = 0; i < n; ++i) {
        Item it{weights[i], std::vector<int>(n, 0)};
        it.uses[i] = 1;
        leaves.push_back(it);
    }
    std::vector<Item> list = leaves;
    // The leaves alone stand for a limit of one bit; each round allows one bit more, hence limit -
    // 1 rounds.
    for (int level = 1; level < limit; ++level) {
        std::vector<Item> packages;
        // An odd item at the end has no partner and is dropped for this round.
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            Item p{list[i].weight + list[i + 1].weight, list[i].uses};
            for (size_t k = 0; k < n; ++k) p.uses[k] += list[i + 1].uses[k];
            packages.push_back(p);
        }
        std::vector<Item> merged;
        std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(), std::back_inserter(merged),
                   [](const Item& a, const Item& b) { return a.weight < b.weight; });
        list = merged;
    }
    uint64_t cost = 0;
    // The first 2n - 2 items hold each leaf as many times as its code has bits, so their weights
    // add up to the total cost. Weights 1, 1, 2 with limit 2: the merged list is 1, 1, 2, 2 and
    // its first four items give 6, the cost of lengths 2, 2, 1.
    for (size_t i = 0; i < 2 * n - 2; ++i) cost += list[i].weight;
    return cost;
}

TEST(HuffmanLengths, OptimalUnderTheLimitAndComplete) {
    std::mt19937 rng(1);
    for (int trial = 0; trial < 300; ++trial) {
        // Counts run from 2 to 41 symbols and limits from 4 to 15 bits, so both roomy and tight
        // limits come up.
        const int count = 2 + int(rng() % 40);
        const int limit = 4 + int(rng() % 12);
        std::vector<uint32_t> freqs(static_cast<size_t>(count));
        // Skewed weights force the limit to bind in many trials.
        for (auto& f : freqs) f = rng() % 3 == 0 ? 0 : 1u + (rng() % 2 ? rng() % 5 : (1u << (rng() % 20)));
        std::vector<uint32_t> used;
        for (auto f : freqs) {
            if (f) used.push_back(f);
        }
        // A limit of 4 has room for 16 codes, so 17 used symbols could not be coded and the trial
        // is skipped. Fewer than two used symbols follow a different rule, tested separately
        // below.
        if (used.size() < 2 || (size_t(1) << limit) < used.size()) continue;
        std::vector<uint8_t> lengths(static_cast<size_t>(count));
        ASSERT_TRUE(deflate::length_limited_code_lengths(freqs.data(), count, limit, lengths.data()));
        double kraft = 0;
        uint64_t cost = 0;
        for (int i = 0; i < count; ++i) {
            EXPECT_LE(lengths[size_t(i)], limit);
            EXPECT_EQ(lengths[size_t(i)] == 0, freqs[size_t(i)] == 0);
            if (lengths[size_t(i)] != 0) kraft += std::ldexp(1.0, -lengths[size_t(i)]);
            cost += uint64_t(freqs[size_t(i)]) * lengths[size_t(i)];
        }
        // A Kraft sum of 1 means no bit pattern is left unassigned. The terms are powers of two no
        // smaller than 2^-15, so the double adds them exactly.
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        // Costs are compared, not lengths, because different length sets can be equally good:
        // weights 1, 1, 2, 2 cost 12 with lengths 2, 2, 2, 2 and also with 3, 3, 2, 1.
        EXPECT_EQ(cost, reference_limited_cost(used, limit)) << "trial " << trial;
    }
}

TEST(HuffmanLengths, FewSymbolsStillGiveACompleteCode) {
    for (const std::vector<uint32_t>& freqs :
         {std::vector<uint32_t>{0, 0, 0}, {0, 5, 0}, {7, 0, 0}, {0, 0, 9}}) {
        std::vector<uint8_t> lengths(freqs.size());
        deflate::length_limited_code_lengths(freqs.data(), int(freqs.size()), 15, lengths.data());
        int ones = 0;
        for (size_t i = 0; i < freqs.size(); ++i) {
            if (freqs[i] != 0) {
                EXPECT_EQ(lengths[i], 1);
            }
            ones += lengths[i] == 1;
        }
        // With no used symbol or just one, unused symbols are given one-bit codes until there are
        // two, which makes the code complete. For {0, 5, 0} the middle symbol has one of them and
        // an unused neighbour the other.
        EXPECT_EQ(ones, 2);
    }
}

std::vector<Lz77Symbol> literals_of(const std::vector<uint8_t>& bytes) {
    std::vector<Lz77Symbol> s;
    // A distance of 0 marks a literal, with the byte value in the first field; a repeat has its
    // length there instead.
    for (uint8_t b : bytes) s.push_back({b, 0});
    return s;
}

// Symbols of a hand-made parse: literals with a repeat every so often.
std::vector<Lz77Symbol> parse_with_repeats(const std::vector<uint8_t>& bytes, int length, int dist) {
    std::vector<Lz77Symbol> s;
    for (size_t i = 0; i < bytes.size();) {
        // A repeat is taken as soon as the bytes dist back match for the full length and both
        // ranges lie inside the input. The ranges may overlap when length exceeds dist, as deflate
        // permits. For the 3000 periodic bytes with length and distance 7 this gives 7 literals,
        // 427 repeats and 4 closing literals.
        if (i >= size_t(dist) && i + size_t(length) <= bytes.size() &&
            std::equal(bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i) + length,
                       bytes.begin() + std::ptrdiff_t(i) - dist)) {
            s.push_back({uint16_t(length), uint16_t(dist)});
            i += size_t(length);
        } else {
            s.push_back({bytes[i], 0});
            ++i;
        }
    }
    return s;
}

TEST(BlockWriter, WritesTheSizeItPredictsAndPicksTheCheapestType) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        int length, dist;
        // The number is deflate's own block type: 0 stored, 1 fixed, 2 dynamic.
        int expected_type;  // -1: any
    };
    std::vector<uint8_t> periodic;
    for (int i = 0; i < 3000; ++i) periodic.push_back(uint8_t(i % 7 * 31));
    std::vector<uint8_t> distinct;  // 60 different bytes: no code can beat 8 bits each by enough
    for (int i = 0; i < 60; ++i) distinct.push_back(uint8_t(i * 2));
    // The sizes decide the types. The 60 distinct bytes are all below 144, so the fixed code takes
    // 3 + 480 + 7 = 490 bits, while a stored block needs at least 3 + 32 + 480 = 515. A stored
    // block holds at most 65535 bytes, so 200000 random bytes need four of them.
    const Case cases[] = {
        {"random_is_stored", random_bytes(5000, 3), 3, 1, 0},
        {"short_distinct_is_fixed", distinct, 3, 1, 1},
        {"long_text_is_dynamic", text_bytes(20000, 5), 3, 1, 2},
        {"repeats", periodic, 7, 7, -1},
        {"long_random_stored_in_pieces", random_bytes(200000, 6), 3, 1, 0},
        {"empty", {}, 3, 1, 1},
    };
    for (const Case& c : cases) {
        // These counts start the block at bit 0, 2 or 6 of a byte. A stored block pads to a byte
        // boundary after its 3 header bits, so its padding is 5, 3 or 7 bits and the predicted
        // size has to follow the offset.
        for (int leading : {0, 1, 3}) {
            SCOPED_TRACE(c.name + " after " + std::to_string(leading) + " empty blocks");
            // Length 3 in the table means literals alone; a longer length asks for repeats.
            const auto symbols =
                c.length > 3 ? parse_with_repeats(c.bytes, c.length, c.dist) : literals_of(c.bytes);
            BitWriter writer;
            // Leading non-final empty fixed blocks (10 bits each) shift the bit position.
            for (int i = 0; i < leading; ++i) {
                writer.write_bits(0b010, 3);  // not final, fixed
                writer.write_bits(0, 7);      // end of block
            }
            ASSERT_EQ(writer.bit_offset(), leading * 10 % 8);
            const int start_offset = writer.bit_offset();
            // Taken after the leading blocks, so that the difference below measures this block
            // alone.
            const uint64_t before = writer.bit_count();
            uint64_t predicted = 0;
            const auto hist = deflate::count_symbols(symbols.data(), symbols.size());
            const auto expected =
                deflate::cheapest_block_type(hist, c.bytes.size(), start_offset, &predicted);
            const auto type = deflate::write_block(&writer, symbols.data(), symbols.size(), c.bytes.data(),
                                                   c.bytes.size(), true);
            EXPECT_EQ(type, expected);
            EXPECT_EQ(writer.bit_count() - before, predicted);
            if (c.expected_type >= 0) {
                EXPECT_EQ(int(type), c.expected_type);
            }
            const auto stream = writer.finish();
            // The leading blocks are empty and add no output, so both decoders must return exactly
            // the case's bytes.
            const StreamFacts facts = inspect_deflate(stream);
            ASSERT_TRUE(facts.ok) << facts.error;
            EXPECT_EQ(std::vector<uint8_t>(facts.output.begin(), facts.output.end()), c.bytes);
            std::vector<uint8_t> back;
            ASSERT_TRUE(zlib_inflate(stream, &back));
            EXPECT_EQ(back, c.bytes);
        }
    }
}

TEST(BlockWriter, CodeLengthRunsSurviveAnyShape) {
    // Alphabets with long zero runs, long equal runs and isolated codes make
    // the header use every repeat code; zlib must read it back.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> bytes;
        // The stride spreads the used byte values apart: alphabet 4 with stride 8 uses 0, 8, 16
        // and 24 and leaves seven unused codes between neighbours. Larger products wrap around at
        // 256 and fill the gaps differently.
        const int alphabet = 1 + int(rng() % 256);
        const int stride = 1 + int(rng() % 40);
        for (int i = 0; i < 3000; ++i)
            bytes.push_back(uint8_t((rng() % uint32_t(alphabet)) * uint32_t(stride)));
        const auto symbols = parse_with_repeats(bytes, 3 + int(rng() % 20), 1 + int(rng() % 300));
        BitWriter writer;
        deflate::write_block(&writer, symbols.data(), symbols.size(), bytes.data(), bytes.size(), true);
        std::vector<uint8_t> back;
        ASSERT_TRUE(zlib_inflate(writer.finish(), &back)) << "trial " << trial;
        ASSERT_EQ(back, bytes);
    }
}

TEST(DynamicHeader, PlansMetAgainEqualFreshPlans) {
    // The planner keeps recent plans per thread: codes planned again, in
    // another order and after other codes took their slots, must get the
    // plan a fresh thread makes.
    std::mt19937 rng(11);
    std::vector<deflate::DynamicCode> codes(300);
    for (deflate::DynamicCode& code : codes) {
        uint32_t litlen[deflate::num_lit_len_symbols] = {};
        uint32_t dist[deflate::num_dist_symbols] = {};
        const int used = 2 + int(rng() % 200);
        for (int i = 0; i < used; ++i) litlen[rng() % deflate::num_lit_len_symbols] += 1 + rng() % 1000;
        // Set after the random counts, so the end-of-block symbol has a code in each table, as a
        // block needs one to end.
        litlen[deflate::end_of_block] = 1;
        for (int i = 0; i < int(rng() % 30); ++i) dist[rng() % deflate::num_dist_symbols] += 1 + rng() % 100;
        deflate::length_limited_code_lengths(litlen, deflate::num_lit_len_symbols, 15, code.litlen_lengths);
        deflate::length_limited_code_lengths(dist, deflate::num_dist_symbols, 15, code.dist_lengths);
    }
    // Planning writes its result into the code it is given, so a copy is planned here and codes
    // keeps the bare lengths for the passes below.
    std::vector<deflate::DynamicCode> fresh = codes;
    // A new thread starts with no plans kept from this one. The join must come before the
    // comparisons, which read what the thread wrote.
    std::thread([&] {
        for (deflate::DynamicCode& code : fresh) deflate::plan_dynamic_header(&code);
    }).join();
    // The first pass fills this thread's kept plans; the later ones meet the same codes in a new
    // order, when a plan may still be kept or already replaced.
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<size_t> order(codes.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) {
            deflate::DynamicCode again = codes[i];
            deflate::plan_dynamic_header(&again);
            // The whole plan is compared, since two different run-length sequences could still add
            // up to the same number of header bits.
            ASSERT_EQ(again.header_bits, fresh[i].header_bits) << i;
            ASSERT_EQ(again.hlit, fresh[i].hlit);
            ASSERT_EQ(again.hdist, fresh[i].hdist);
            ASSERT_EQ(again.hclen, fresh[i].hclen);
            ASSERT_TRUE(std::equal(again.code_length_lengths, again.code_length_lengths + 19,
                                   fresh[i].code_length_lengths));
            ASSERT_EQ(again.rle_symbols, fresh[i].rle_symbols);
            ASSERT_EQ(again.rle_extra, fresh[i].rle_extra);
        }
    }
}

}  // namespace
}  // namespace tolvar::test
