#include "core/codec/deflate/shortest_path_parse.h"

#include <algorithm>
#include <limits>

namespace tolvar::deflate {

void shortest_path_parse(const uint8_t* data, MatchCache* cache, const SymbolCosts& costs,
                         ShortestPathScratch* scratch, std::vector<Lz77Symbol>* out) {
    const size_t begin = cache->begin();
    const size_t n = cache->end() - cache->begin();
    std::vector<double>& cost = scratch->cost;
    std::vector<MatchCandidate>& step = scratch->step;
    cost.assign(n + 1, std::numeric_limits<double>::infinity());
    step.assign(n + 1, MatchCandidate{0, 0});
    cost[0] = 0.0f;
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
            if (m->length & full_length_only) {
                const int len = m->length & ~full_length_only;
                const double c = base + costs.length[len];
                if (c < cost[i + size_t(len)]) {
                    cost[i + size_t(len)] = c;
                    step[i + size_t(len)] = {uint16_t(len), m->dist};
                }
                continue;
            }
            for (int len = shorter + 1; len <= m->length; ++len) {
                const double c = base + costs.length[len];
                if (c < cost[i + size_t(len)]) {
                    cost[i + size_t(len)] = c;
                    step[i + size_t(len)] = {uint16_t(len), m->dist};
                }
            }
            shorter = m->length;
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
