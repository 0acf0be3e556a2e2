// All matches of every position of one block, found once and reused by
// every parsing round of that block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/match_finder.h"

namespace tolvar::deflate {

// Marks a cached pair whose match may only be taken at its full length (see
// fill_match_cache); other pairs offer every length up to theirs.
inline constexpr uint16_t kFullLengthOnly = 0x8000;

struct MatchCache {
    size_t begin = 0;
    size_t end = 0;
    std::vector<uint32_t> offsets;  // matches of begin + i are pairs[offsets[i], offsets[i + 1])
    std::vector<MatchCandidate> pairs;

    const MatchCandidate* matches_begin(size_t pos) const { return pairs.data() + offsets[pos - begin]; }
    const MatchCandidate* matches_end(size_t pos) const { return pairs.data() + offsets[pos - begin + 1]; }
    MatchCandidate longest(size_t pos) const {
        const uint32_t a = offsets[pos - begin];
        const uint32_t b = offsets[pos - begin + 1];
        if (a == b) return MatchCandidate{0, 0};
        return {uint16_t(pairs[b - 1].length & ~kFullLengthOnly), pairs[b - 1].dist};
    }
};

// Fills the cache for data[begin, end) of a `size`-byte input.
void fill_match_cache(const uint8_t* data, size_t size, size_t begin, size_t end, int max_depth,
                      MatchCache* cache);

}  // namespace tolvar::deflate
