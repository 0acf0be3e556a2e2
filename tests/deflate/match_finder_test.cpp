#include "core/codec/deflate/match_finder.h"

#include <gtest/gtest.h>

#include "core/codec/deflate/match_cache.h"
#include "deflate/sample_inputs.h"

namespace tolvar::test {
namespace {

using deflate::MatchCandidate;

size_t brute_longest(const std::vector<uint8_t>& in, size_t pos, size_t limit) {
    size_t best = 0;
    const size_t max = std::min<size_t>(258, limit - pos);
    for (size_t d = 1; d <= 32767 && d <= pos; ++d) {
        best = std::max(best, deflate::common_prefix(&in[pos - d], &in[pos], max));
    }
    return best >= 3 ? best : 0;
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

TEST(MatchCache, LongMatchesOfferTheirRestWhole) {
    // One long run: positions inside a maximal match are offered its rest, so
    // every offered match must still be real and end inside the block.
    const auto in = std::vector<uint8_t>(3000, 5);
    deflate::MatchCache cache;
    deflate::fill_match_cache(in.data(), in.size(), 0, in.size() - 10, 100, &cache);
    size_t with_match = 0;
    for (size_t pos = 0; pos < in.size() - 10; ++pos) {
        for (const MatchCandidate* m = cache.matches_begin(pos); m != cache.matches_end(pos); ++m) {
            const size_t len = m->length & ~deflate::kFullLengthOnly;
            ASSERT_LE(pos + len, in.size() - 10) << pos;
            ASSERT_EQ(deflate::common_prefix(&in[pos - m->dist], &in[pos], len), len) << pos;
        }
        with_match += cache.longest(pos).length >= 3;
    }
    EXPECT_GE(with_match, (in.size() - 10) * 9 / 10);
}

}  // namespace
}  // namespace tolvar::test
