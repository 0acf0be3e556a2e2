#include "core/codec/deflate/shortest_path_parse.h"

#include <algorithm>
#include <limits>

namespace tolvar::deflate {
namespace {

uint32_t packed_step(int len, uint16_t dist) {
    return uint32_t(dist) << 16 | uint32_t(len);
}

// Takes each step of `shortest` to `longest` bytes ending that far past
// `from_cost` when it is the cheapest way there so far. Written without
// branches, so that the compiler can do several lengths at once.
void relax_lengths(double base, const double* length_cost, int shortest, int longest, uint16_t dist,
                   double* __restrict from_cost, uint32_t* __restrict from_step) {
    const uint32_t dist_bits = uint32_t(dist) << 16;
    for (int len = shortest; len <= longest; ++len) {
        const double c = base + length_cost[len];
        const bool cheaper = c < from_cost[len];
        from_cost[len] = cheaper ? c : from_cost[len];
        from_step[len] = cheaper ? (dist_bits | uint32_t(len)) : from_step[len];
    }
}

}  // namespace

void shortest_path_parse(const uint8_t* data, MatchCache* cache, const SymbolCosts& costs,
                         ShortestPathScratch* scratch, std::vector<Lz77Symbol>* out) {
    const size_t begin = cache->begin();
    const size_t n = cache->end() - cache->begin();
    scratch->cost.assign(n + 1, std::numeric_limits<double>::infinity());
    scratch->step.assign(n + 1, 0);
    // Raw pointers and a widened price table keep the length loop free of
    // reloads and conversions; the sums are the same as with the floats.
    double* cost = scratch->cost.data();
    uint32_t* step = scratch->step.data();
    double length_cost[max_match + 1];
    for (int len = 0; len <= max_match; ++len) length_cost[len] = costs.length[len];
    cost[0] = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double here = cost[i];
        const double lit = here + costs.literal[data[begin + i]];
        if (lit < cost[i + 1]) {
            cost[i + 1] = lit;
            step[i + 1] = packed_step(1, 0);
        }
        int shorter = min_match_length - 1;
        const MatchRange range = cache->matches(begin + i);
        for (const MatchCandidate* m = range.first; m != range.last; ++m) {
            const double base = here + costs.dist(m->dist);
            const uint16_t dist = m->dist;
            if (m->length & full_length_only) {
                const int len = m->length & ~full_length_only;
                relax_lengths(base, length_cost, len, len, dist, cost + i, step + i);
                continue;
            }
            const int longest = m->length;
            relax_lengths(base, length_cost, shorter + 1, longest, dist, cost + i, step + i);
            shorter = longest;
        }
    }
    // Walk back from the end, then put the steps in order.
    const size_t first = out->size();
    for (size_t pos = n; pos > 0;) {
        const MatchCandidate s = {uint16_t(step[pos] & 0xFFFF), uint16_t(step[pos] >> 16)};
        if (s.dist == 0) {
            out->push_back({data[begin + pos - 1], 0});
            pos -= 1;
        } else {
            out->push_back({s.length, s.dist});
            pos -= s.length;
        }
    }
    std::reverse(out->begin() + std::ptrdiff_t(first), out->end());
}

}  // namespace tolvar::deflate
