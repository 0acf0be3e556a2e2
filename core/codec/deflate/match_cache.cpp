#include "core/codec/deflate/match_cache.h"

#include "core/codec/deflate/deflate_symbols.h"

namespace tolvar::deflate {
namespace {

// Most positions have a handful of pairs; crafted inputs can have hundreds.
// Beyond this many, evenly spaced pairs are kept (a dropped pair's lengths
// fall to the next kept pair, whose longer match covers them), which bounds
// the cache at a few bytes per input byte.
constexpr size_t kMaxPairsPerPosition = 32;

// Inside a match at least this long, only every kLongMatchStride-th position
// gets a search of its own; the others are offered the rest of the long
// match, whole. The parse rarely leaves a maximal match, and this halves both
// the search and the parser's work on long repeats (which would otherwise
// relax up to 258 lengths at every position). Measured on two wallpapers of
// long repeats: stride 2 costs 0.4-0.7 % in size and saves 25-30 % of the
// time; never searching inside costs 4 %.
constexpr size_t kLongMatch = 258;
constexpr size_t kLongMatchStride = 2;

void thin_out(std::vector<MatchCandidate>* pairs, size_t first) {
    const size_t n = pairs->size() - first;
    if (n <= kMaxPairsPerPosition) return;
    for (size_t i = 0; i + 1 < kMaxPairsPerPosition; ++i)
        (*pairs)[first + i] = (*pairs)[first + i * n / kMaxPairsPerPosition];
    (*pairs)[first + kMaxPairsPerPosition - 1] = pairs->back();
    pairs->resize(first + kMaxPairsPerPosition);
}

}  // namespace

void fill_match_cache(const uint8_t* data, size_t size, size_t begin, size_t end, int max_depth,
                      MatchCache* cache) {
    cache->begin = begin;
    cache->end = end;
    cache->offsets.clear();
    cache->pairs.clear();
    cache->offsets.reserve(end - begin + 1);
    MatchFinder finder(data, size, begin, max_depth);
    size_t skip_until = begin;
    MatchCandidate long_match{0, 0};
    for (size_t pos = begin; pos < end; ++pos) {
        cache->offsets.push_back(uint32_t(cache->pairs.size()));
        if (pos < skip_until && (skip_until - pos) % kLongMatchStride != 0) {
            // Inside a long match: only its rest is offered, whole.
            finder.skip(pos, end);
            const size_t rest = skip_until - pos;
            if (rest >= size_t(kMinMatch))
                cache->pairs.push_back({uint16_t(rest | kFullLengthOnly), long_match.dist});
            continue;
        }
        const size_t first = cache->pairs.size();
        finder.find(pos, end, &cache->pairs);
        thin_out(&cache->pairs, first);
        if (cache->pairs.size() > first && cache->pairs.back().length >= kLongMatch) {
            long_match = cache->pairs.back();
            skip_until = pos + long_match.length;
        }
    }
    cache->offsets.push_back(uint32_t(cache->pairs.size()));
}

}  // namespace tolvar::deflate
