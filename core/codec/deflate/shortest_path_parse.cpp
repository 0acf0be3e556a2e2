#include "core/codec/deflate/shortest_path_parse.h"

#include <algorithm>
#include <limits>

namespace tolvar::deflate {
namespace {

// Takes a step of `len` bytes ending `len` past `from_cost` when it is the
// cheapest way there so far.
inline void relax(double c, int len, uint16_t dist, double* from_cost, MatchCandidate* from_step) {
    const bool cheaper = c < from_cost[len];
    from_cost[len] = cheaper ? c : from_cost[len];
    from_step[len] = cheaper ? MatchCandidate{uint16_t(len), dist} : from_step[len];
}

}  // namespace

void shortest_path_parse(const uint8_t* data, MatchCache* cache, const SymbolCosts& costs,
                         ShortestPathScratch* scratch, std::vector<Lz77Symbol>* out) {
    const size_t begin = cache->begin();
    const size_t n = cache->end() - cache->begin();
    scratch->cost.assign(n + 1, std::numeric_limits<double>::infinity());
    scratch->step.assign(n + 1, MatchCandidate{0, 0});
    // Raw pointers and a widened price table keep the length loop free of
    // reloads and conversions; the sums are the same as with the floats.
    double* cost = scratch->cost.data();
    MatchCandidate* step = scratch->step.data();
    double length_cost[max_match + 1];
    for (int len = 0; len <= max_match; ++len) length_cost[len] = costs.length[len];
    cost[0] = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double here = cost[i];
        const double lit = here + costs.literal[data[begin + i]];
        if (lit < cost[i + 1]) {
            cost[i + 1] = lit;
            step[i + 1] = {1, 0};
        }
        int shorter = min_match_length - 1;
        const MatchRange range = cache->matches(begin + i);
        for (const MatchCandidate* m = range.first; m != range.last; ++m) {
            const double base = here + costs.dist(m->dist);
            const uint16_t dist = m->dist;
            if (m->length & full_length_only) {
                const int len = m->length & ~full_length_only;
                relax(base + length_cost[len], len, dist, cost + i, step + i);
                continue;
            }
            const int longest = m->length;
            double* reached_cost = cost + i;
            MatchCandidate* reached_step = step + i;
            for (int len = shorter + 1; len <= longest; ++len)
                relax(base + length_cost[len], len, dist, reached_cost, reached_step);
            shorter = longest;
        }
    }
    // Walk back from the end, then put the steps in order.
    const size_t first = out->size();
    for (size_t pos = n; pos > 0;) {
        const MatchCandidate s = step[pos];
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
