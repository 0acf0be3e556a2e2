#include "core/codec/deflate/match_finder.h"

#include <gtest/gtest.h>

#include "core/codec/deflate/chain_finder.h"
#include "core/codec/deflate/match_cache.h"
#include "deflate/sample_inputs.h"

namespace tolvar::test {
namespace {

using deflate::MatchCandidate;

size_t brute_longest(const std::vector<uint8_t>& in, size_t pos, size_t limit) {
    size_t best = 0;
    const size_t max = std::min<size_t>(258, limit - pos);
    for (size_t d = 1; d <= 32768 && d <= pos; ++d) {
        best = std::max(best, deflate::common_prefix(&in[pos - d], &in[pos], max));
    }
    return best >= 3 ? best : 0;
}

// Random bytes followed by a copy of their start: the only matches of the
// copy are exactly one window back.
std::vector<uint8_t> far_copy() {
    auto v = random_bytes(32768, 24);
    v.insert(v.end(), v.begin(), v.begin() + 1000);
    return v;
}

TEST(MatchFinder, ReportsRealMatchesOfGrowingLengthAndTheLongestWhenDeepEnough) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        size_t first;
    };
    const Case cases[] = {
        {"mixed", mixed_bytes(60000, 21), 0},
        {"mixed_started_late", mixed_bytes(60000, 22), 40000},  // window reaches before the start
        {"scanlines", filtered_scanlines(100, 120, 23), 0},
        {"runs", std::vector<uint8_t>(5000, 9), 0},
        {"copy_a_full_window_back", far_copy(), 32000},  // the farthest distance, 32,768
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A depth above any tree height here: the walk must then find the longest.
        deflate::MatchFinder finder(c.bytes.data(), c.bytes.size(), c.first, 1 << 20);
        std::vector<MatchCandidate> found;
        size_t misses = 0;
        const size_t end = c.bytes.size() - 7;  // a limit short of the input's end
        for (size_t pos = c.first; pos < end; ++pos) {
            found.clear();
            finder.find(pos, end, &found);
            size_t previous = 2;
            for (const MatchCandidate& m : found) {
                ASSERT_GT(m.length, previous);
                ASSERT_GE(m.dist, 1);
                ASSERT_LE(m.dist, pos);
                ASSERT_LE(pos + m.length, end);
                ASSERT_EQ(deflate::common_prefix(&c.bytes[pos - m.dist], &c.bytes[pos], m.length), m.length);
                previous = m.length;
            }
            if (pos % 7 == 0)
                misses += (found.empty() ? 0 : found.back().length) != brute_longest(c.bytes, pos, end);
        }
        EXPECT_EQ(misses, 0u);
    }
}

// The nearest distance at which the longest match at `pos` occurs.
size_t brute_nearest(const std::vector<uint8_t>& in, size_t pos, size_t limit, size_t length) {
    const size_t max = std::min<size_t>(258, limit - pos);
    for (size_t d = 1; d <= 32768 && d <= pos; ++d)
        if (deflate::common_prefix(&in[pos - d], &in[pos], max) >= length) return d;
    return 0;
}

TEST(ChainFinder, FindsTheLongestNearestMatchWhenDeepEnoughAndOnlyRealOnesWhenShallow) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        size_t first;
        size_t stride;  // positions asked: every stride-th (the others only inserted)
    };
    const Case cases[] = {
        {"mixed", mixed_bytes(60000, 21), 0, 1},
        {"mixed_started_late", mixed_bytes(60000, 22), 40000, 3},  // window reaches before the start
        {"scanlines", filtered_scanlines(100, 120, 23), 0, 2},
        {"runs", std::vector<uint8_t>(5000, 9), 0, 1},
        {"copy_a_full_window_back", far_copy(), 32000, 1},  // the farthest distance, 32,768
        {"tiny", {1, 2, 3, 1, 2, 3, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t end = c.bytes.size() > 7 ? c.bytes.size() - 7 : c.bytes.size();
        deflate::ChainFinder deep(c.bytes.data(), c.bytes.size(), c.first, 1 << 20);
        deflate::ChainFinder shallow(c.bytes.data(), c.bytes.size(), c.first, 4);
        size_t misses = 0;
        for (size_t pos = c.first; pos < end; pos += c.stride) {
            const MatchCandidate best = deep.longest(pos, end);
            const MatchCandidate quick = shallow.longest(pos, end);
            for (const MatchCandidate& m : {best, quick}) {
                if (m.length == 0) continue;
                ASSERT_GE(m.length, 3);
                ASSERT_GE(m.dist, 1);
                ASSERT_LE(m.dist, std::min<size_t>(pos, 32768));
                ASSERT_LE(pos + m.length, end);
                ASSERT_EQ(deflate::common_prefix(&c.bytes[pos - m.dist], &c.bytes[pos], m.length), m.length);
            }
            ASSERT_LE(quick.length, best.length);
            if (pos % 5 == 0) {
                const size_t longest = brute_longest(c.bytes, pos, end);
                misses += best.length != longest ||
                          (longest != 0 && best.dist != brute_nearest(c.bytes, pos, end, longest));
            }
        }
        EXPECT_EQ(misses, 0u);
    }
}

TEST(MatchCache, LongRunsOfferOnlyRealMatchesInsideTheBlockAndSkipTheSearch) {
    // One long run: most positions are offered the longest match one byte
    // back without a search, and every offered match must still be real and
    // end inside the block.
    const auto in = std::vector<uint8_t>(30000, 5);
    const size_t end = in.size() - 10;
    deflate::MatchCache cache(in.data(), in.size(), 0, end, 100, size_t(1) << 24);
    size_t with_match = 0;
    for (size_t pos = 0; pos < end; ++pos) {
        const deflate::MatchRange r = cache.matches(pos);
        for (const MatchCandidate* m = r.first; m != r.last; ++m) {
            const size_t len = m->length & ~deflate::full_length_only;
            ASSERT_LE(pos + len, end) << pos;
            ASSERT_EQ(deflate::common_prefix(&in[pos - m->dist], &in[pos], len), len) << pos;
        }
        with_match += cache.longest(pos).length >= 3;
    }
    EXPECT_GE(with_match, end - 3);
    EXPECT_LT(cache.positions_searched(), 1000u);
}

TEST(MatchCache, MatchesOfTheLongestLengthAreOfferedAtThatLengthOnly) {
    // Rows repeated whole: nearly every position has a 258-byte match one row
    // back. It must be offered at its full length only, be real, and stay the
    // last (longest) pair, with the shorter pairs left as they were.
    std::vector<uint8_t> rows = random_bytes(700, 41);
    for (int copy = 0; copy < 20; ++copy) rows.insert(rows.end(), rows.begin(), rows.begin() + 700);
    const size_t end = rows.size();
    deflate::MatchCache cache(rows.data(), rows.size(), 0, end, 100, size_t(1) << 24);
    size_t full_only = 0;
    for (size_t pos = 0; pos < end; ++pos) {
        const deflate::MatchRange r = cache.matches(pos);
        for (const MatchCandidate* m = r.first; m != r.last; ++m) {
            const bool full = (m->length & deflate::full_length_only) != 0;
            const size_t len = m->length & ~deflate::full_length_only;
            ASSERT_EQ(full, len == 258) << pos;
            ASSERT_TRUE(!full || m + 1 == r.last) << pos;
            ASSERT_EQ(deflate::common_prefix(&rows[pos - m->dist], &rows[pos], len), len) << pos;
        }
        full_only += r.first != r.last && (r.last[-1].length & deflate::full_length_only) != 0;
    }
    EXPECT_GE(full_only, end - 700 - 258);
}

TEST(MatchCache, WindowsUnderATightBudgetServeTheSameMatchesAsTheWholeBlock) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        size_t begin;
    };
    const Case cases[] = {
        {"mixed", mixed_bytes(70000, 31), 20000},
        {"scanlines", filtered_scanlines(120, 100, 32), 0},
        {"runs_and_noise", mixed_bytes(50000, 33), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t end = c.bytes.size() - 3;
        deflate::MatchCache whole(c.bytes.data(), c.bytes.size(), c.begin, end, 64, size_t(1) << 24);
        deflate::MatchCache windowed(c.bytes.data(), c.bytes.size(), c.begin, end, 64, 4096);
        ASSERT_TRUE(whole.holds_whole_block());
        ASSERT_FALSE(windowed.holds_whole_block());
        // Two walks through the block, the second one searching again.
        for (int walk = 0; walk < 2; ++walk) {
            for (size_t pos = c.begin; pos < end; ++pos) {
                const deflate::MatchRange a = whole.matches(pos);
                const std::vector<MatchCandidate> expected(a.first, a.last);
                const deflate::MatchRange b = windowed.matches(pos);
                ASSERT_EQ(size_t(b.last - b.first), expected.size()) << pos;
                for (size_t k = 0; k < expected.size(); ++k) {
                    ASSERT_EQ(b.first[k].length, expected[k].length) << pos;
                    ASSERT_EQ(b.first[k].dist, expected[k].dist) << pos;
                }
            }
        }
        EXPECT_EQ(windowed.positions_searched(), 2 * whole.positions_searched());
        EXPECT_EQ(windowed.matches(end).first, windowed.matches(end).last);  // past the block: none
    }
}

}  // namespace
}  // namespace tolvar::test
