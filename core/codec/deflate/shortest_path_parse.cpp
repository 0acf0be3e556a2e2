#include <algorithm>
#include <cstring>
#include <limits>

#include "core/codec/deflate/iterated_parse.h"

namespace tolvar::deflate {
namespace {

// The running costs are floats, so that the length loop works on four (or
// eight) lengths at once (docs/tuning.md). They are kept
// relative to the cost of a recent position: within this many positions
// they stay below about 2^16 bits, where a float's rounding is under 1/100
// of a bit.
constexpr size_t rebase_every = 4096;

// Lengths relaxed as one group: the loop below runs whole groups, with the
// lengths past the match masked off, so that it has no scalar remainder.
constexpr int length_group = 8;

// Takes each step of `shortest` to `longest` bytes ending that far past
// `from_cost` when it is the cheapest way there so far, a whole group of
// lengths at a time.
#if defined(__GNUC__) || defined(__clang__)
using float_group = float __attribute__((vector_size(4 * length_group)));
using int_group = int32_t __attribute__((vector_size(4 * length_group)));

inline __attribute__((always_inline)) void relax_lengths(float base, const float* length_cost, int shortest,
                                                         int longest, uint32_t dist_bits,
                                                         float* __restrict from_cost,
                                                         uint32_t* __restrict from_step) {
    int_group lengths;
    for (int k = 0; k < length_group; ++k) lengths[k] = shortest + k;
    const int_group step_bits = int_group{} + int32_t(dist_bits);
    for (int first = shortest; first <= longest; first += length_group) {
        float_group price;
        float_group known;
        int_group known_step;
        std::memcpy(&price, length_cost + first, sizeof price);
        std::memcpy(&known, from_cost + first, sizeof known);
        std::memcpy(&known_step, from_step + first, sizeof known_step);
        const float_group offered = price + base;
        const int_group cheaper = (offered < known) & (lengths <= longest);
        known = cheaper ? offered : known;
        known_step = cheaper ? (step_bits | lengths) : known_step;
        std::memcpy(from_cost + first, &known, sizeof known);
        std::memcpy(from_step + first, &known_step, sizeof known_step);
        lengths += length_group;
    }
}
#else
void relax_lengths(float base, const float* length_cost, int shortest, int longest, uint32_t dist_bits,
                   float* from_cost, uint32_t* from_step) {
    for (int len = shortest; len <= longest; ++len) {
        const float c = base + length_cost[len];
        if (c < from_cost[len]) {
            from_cost[len] = c;
            from_step[len] = dist_bits | uint32_t(len);
        }
    }
}
#endif

void relax_one(float c, int len, uint32_t dist_bits, float* from_cost, uint32_t* from_step) {
    if (c < from_cost[len]) {
        from_cost[len] = c;
        from_step[len] = dist_bits | uint32_t(len);
    }
}

// Moves the costs of the positions still open (at most one longest match
// ahead of `pos`) down by the cost of `pos`; only their order matters.
void rebase(float* cost, size_t pos, size_t n) {
    const float offset = cost[pos];
    const size_t last = std::min(n, pos + size_t(max_match));
    for (size_t j = pos; j <= last; ++j) cost[j] -= offset;
}

// The cheapest way to reach each position of the block. Built for the wider
// vector unit too where the processor has one.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target_clones("avx2", "default")))
#endif
void forward_pass(const uint8_t* data, MatchCache* cache, const SymbolCosts& costs, size_t n, float* cost,
                  uint32_t* step) {
    const size_t begin = cache->begin();
    // The length prices, padded for the last group's masked lanes.
    float length_cost[max_match + 1 + length_group] = {};
    std::copy(costs.length, costs.length + max_match + 1, length_cost);
    cost[0] = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        if (i % rebase_every == 0) rebase(cost, i, n);
        const float here = cost[i];
        relax_one(here + costs.literal[data[begin + i]], 1, 0, cost + i, step + i);
        int shorter = min_match_length - 1;
        const MatchRange range = cache->matches(begin + i);
        for (const MatchCandidate* m = range.first; m != range.last; ++m) {
            const float base = here + costs.dist(m->dist);
            const uint32_t dist_bits = uint32_t(m->dist) << 16;
            if (m->length & full_length_only) {
                const int len = m->length & ~full_length_only;
                relax_one(base + length_cost[len], len, dist_bits, cost + i, step + i);
                continue;
            }
            const int longest = m->length;
            relax_lengths(base, length_cost, shorter + 1, longest, dist_bits, cost + i, step + i);
            shorter = longest;
        }
    }
}

}  // namespace

void shortest_path_parse(const uint8_t* data, MatchCache* cache, const SymbolCosts& costs,
                         ShortestPathScratch* scratch, std::vector<Lz77Symbol>* out) {
    const size_t begin = cache->begin();
    const size_t n = cache->end() - cache->begin();
    // One group of slack past the end for the masked lanes.
    scratch->cost.assign(n + 1 + length_group, std::numeric_limits<float>::infinity());
    scratch->step.assign(n + 1 + length_group, 0);
    uint32_t* step = scratch->step.data();
    forward_pass(data, cache, costs, n, scratch->cost.data(), step);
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
