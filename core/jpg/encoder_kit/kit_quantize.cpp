#include "core/jpg/encoder_kit/kit_quantize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tolvar::jpeg_kit {

namespace {

// Cost of a symbol the code has no word for: more than any 16-bit code
// word plus its extra bits, so the trellis never picks it when another
// choice exists.
constexpr float missing_symbol_bits = 64.0f;
// Longest code word the format allows; estimates from counts are capped
// there, as the written code will be.
constexpr float max_code_bits = 16.0f;
// Largest AC level of a baseline file (size class 10).
constexpr int max_ac_level = 1023;
// The trellis does not consider zeroing a coefficient of this many steps
// or more to reach a nonzero one behind it: its squared error (at least
// 0.4 x 9 = 3.6 weighted steps^2 at the lowest block weight) is worth over
// 100 bits at the trellis's lambda, more than any run can save, and the
// bound keeps the search near linear in busy blocks.
constexpr float run_barrier_steps = 3.0f;

float run_size_bits(const SymbolCosts& costs, int run, int size) {
    const float zero_runs = static_cast<float>(run >> 4) * costs.bits[zero_run16];
    return zero_runs + costs.bits[((run & 15) << 4) | size] + static_cast<float>(size);
}

// The two levels a position may take (the floor and the ceiling of its
// magnitude, at least 1), with their weighted distortion and size class,
// worked out once per block rather than once per transition.
struct LevelChoice {
    int level;
    int size;
    float distortion;
};

struct Candidate {
    int position;     // zigzag position
    float magnitude;  // |coefficient| / step
    float zeroed;     // weighted distortion if coded as zero
    std::array<LevelChoice, 2> choices;
    int choice_count;
};

Candidate make_candidate(int position, float magnitude, float weight) {
    Candidate c{position, magnitude, weight * magnitude * magnitude, {}, 0};
    const int low = std::max(1, static_cast<int>(magnitude));
    for (int v = low; v <= std::min(low + 1, max_ac_level); ++v) {
        const float error = magnitude - static_cast<float>(v);
        c.choices[c.choice_count++] = LevelChoice{v, size_class(v), weight * error * error};
    }
    return c;
}

// Dynamic programme over the positions that may be non-zero (magnitude at
// least half a step): state = last non-zero position; a transition codes
// the zero run and one level (floor or ceil of the magnitude).
// Filled as far as `count` for each block; left uninitialized otherwise
// (zeroing 1 KB per block cost more than the search on smooth images).
struct Trellis {
    std::array<Candidate, 64> node;  // node[0]: the DC position (start)
    std::array<float, 64> best;      // best cost to a path ending with a non-zero at node i
    std::array<int, 64> previous;
    std::array<int, 64> level;
    std::array<float, 65> zero_sum;  // prefix sums of `zeroed` over nodes
    int count = 1;
};

float transition(const Trellis& t, int from, int to, const SymbolCosts& costs, float lambda, int* level) {
    const Candidate& c = t.node[to];
    const int run = c.position - t.node[from].position - 1;
    float best = std::numeric_limits<float>::max();
    for (int k = 0; k < c.choice_count; ++k) {
        const LevelChoice& choice = c.choices[k];
        const float cost = choice.distortion + lambda * run_size_bits(costs, run, choice.size);
        if (cost < best) {
            best = cost;
            *level = choice.level;
        }
    }
    return best;
}

void fill_best_paths(Trellis* t, const SymbolCosts& costs, float lambda) {
    t->best[0] = 0.0f;
    for (int i = 1; i < t->count; ++i) {
        t->best[i] = std::numeric_limits<float>::max();
        for (int j = i - 1; j >= 0; --j) {
            int level = 1;
            const float skipped = t->zero_sum[i] - t->zero_sum[j + 1];
            // Every path cost is at least zero and the zeroed distortion
            // only grows further back: no earlier node can win any more.
            if (skipped >= t->best[i]) break;
            const float cost = t->best[j] + skipped + transition(*t, j, i, costs, lambda, &level);
            if (cost < t->best[i]) {
                t->best[i] = cost;
                t->previous[i] = j;
                t->level[i] = level;
            }
            if (j > 0 && t->node[j].magnitude >= run_barrier_steps) break;
        }
    }
}

int best_last_node(const Trellis& t, const SymbolCosts& costs, float lambda) {
    int last = 0;
    float best = std::numeric_limits<float>::max();
    const float total_zeroed = t.zero_sum[t.count];
    for (int i = 0; i < t.count; ++i) {
        const bool needs_eob = t.node[i].position < 63;
        const float tail = total_zeroed - t.zero_sum[i + 1];
        const float cost = t.best[i] + tail + (needs_eob ? lambda * costs.bits[end_of_block] : 0.0f);
        if (cost < best) {
            best = cost;
            last = i;
        }
    }
    return last;
}

void trellis_ac(const CoefficientBlock& block, const QuantizerSettings& s, const SymbolCosts& costs,
                float block_weight, int16_t* levels) {
    Trellis t;
    t.node[0] = Candidate{0, 0.0f, 0.0f, {}, 0};
    t.zero_sum[0] = 0.0f;
    t.zero_sum[1] = 0.0f;
    for (int z = 1; z < 64; ++z) {
        const int n = zigzag_to_natural[z];
        const float magnitude = std::fabs(block[n]) / static_cast<float>(s.steps[n]);
        if (magnitude < 0.5f) continue;  // zero is both nearer and cheaper
        t.node[t.count] = make_candidate(z, magnitude, s.weight[z] * block_weight);
        t.zero_sum[t.count + 1] = t.zero_sum[t.count] + t.node[t.count].zeroed;
        ++t.count;
    }
    fill_best_paths(&t, costs, s.lambda);
    for (int i = best_last_node(t, costs, s.lambda); i > 0; i = t.previous[i]) {
        const int n = zigzag_to_natural[t.node[i].position];
        levels[n] = static_cast<int16_t>(block[n] < 0.0f ? -t.level[i] : t.level[i]);
    }
}

void round_ac(const CoefficientBlock& block, const QuantizerSettings& s, int16_t* levels) {
    for (int z = 1; z < 64; ++z) {
        const int n = zigzag_to_natural[z];
        const float magnitude = std::fabs(block[n]) / static_cast<float>(s.steps[n]);
        const int level = std::min(static_cast<int>(magnitude + s.rounding[z]), max_ac_level);
        levels[n] = static_cast<int16_t>(block[n] < 0.0f ? -level : level);
    }
}

}  // namespace

SymbolCosts costs_from_code_lengths(const std::array<uint8_t, symbol_count>& lengths) {
    SymbolCosts costs;
    for (int i = 0; i < symbol_count; ++i) costs.bits[i] = lengths[i] ? lengths[i] : missing_symbol_bits;
    return costs;
}

SymbolCosts costs_from_counts(const SymbolCounts& counts) {
    // Unseen symbols are priced as if seen half a time: a rare symbol
    // stays possible but dear, as in the code that will be built.
    constexpr double unseen_count = 0.5;
    double total = 0.0;
    for (uint32_t c : counts.counts) total += c;
    SymbolCosts costs;
    const double denominator = total + unseen_count * symbol_count;
    for (int i = 0; i < symbol_count; ++i) {
        const double p = (counts.counts[i] + unseen_count) / denominator;
        costs.bits[i] = std::min(max_code_bits, static_cast<float>(std::max(1.0, -std::log2(p))));
    }
    return costs;
}

void count_ac_symbols(const int16_t* levels, SymbolCounts* counts) {
    int run = 0;
    for (int z = 1; z < 64; ++z) {
        const int v = levels[zigzag_to_natural[z]];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run >= 16; run -= 16) ++counts->counts[zero_run16];
        ++counts->counts[(run << 4) | size_class(std::abs(v))];
        run = 0;
    }
    if (run > 0) ++counts->counts[end_of_block];
}

void quantize_block(const CoefficientBlock& block, const QuantizerSettings& settings,
                    const SymbolCosts& costs, float block_weight, int16_t* levels, SymbolCounts* counts) {
    std::fill(levels, levels + 64, int16_t{0});
    // DC: plain rounding. Its difference coding makes a per-block choice
    // interact along the whole row; the gain is small at these qualities.
    levels[0] = static_cast<int16_t>(std::lround(block[0] / static_cast<float>(settings.steps[0])));
    if (settings.trellis)
        trellis_ac(block, settings, costs, block_weight, levels);
    else
        round_ac(block, settings, levels);
    if (counts) count_ac_symbols(levels, counts);
}

}  // namespace tolvar::jpeg_kit
