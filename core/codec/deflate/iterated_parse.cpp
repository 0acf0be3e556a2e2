#include "core/codec/deflate/iterated_parse.h"

#include <algorithm>
#include <cmath>

#include "core/codec/deflate/block_writer.h"
#include "core/codec/deflate/greedy_parse.h"
#include "core/codec/deflate/symbol_costs.h"

namespace tolvar::deflate {
namespace {

// Statistics rounds stop once this many in a row have not made the best
// parse cheaper: the shaken statistics rarely find more after that
// (docs/tuning.md).
constexpr int max_stalled_rounds = 3;
// Rounds priced by the best parse's own Huffman code, after the statistics
// rounds: each one parses for the exact bits of that code, and the code
// refitted to the new parse can only do better, so they stop as soon as one
// brings no gain; two or three rounds usually settle (docs/tuning.md).
constexpr int max_code_rounds = 2;
// A symbol the code leaves out is priced above the longest code the format
// allows: the round may still take it where it saves more than that, and the
// refitted code then gives it a length of its own.
constexpr double unused_symbol_bits = 16.0;
// Jitter of the statistics when the rounds stall: each count is scaled by a
// factor between 1/2 and 2 (2^u, u uniform in [-1, 1]) so that the next
// rounds leave the fixed point they have settled in (docs/tuning.md). The
// random stream is fixed, so outputs stay the same from run to run.
constexpr int jitter_steps = 2001;
constexpr double jitter_offset = 0.5;  // lets unseen symbols move too

SymbolStats stats_of(const SymbolHistogram& h) {
    SymbolStats s;
    for (int i = 0; i < num_lit_len_symbols; ++i) s.litlen[i] = h.litlen[i];
    for (int i = 0; i < num_dist_symbols; ++i) s.dist[i] = h.dist[i];
    return s;
}

uint64_t histogram_bits(const SymbolHistogram& h) {
    return std::min(dynamic_block_bits(h), fixed_block_bits(h));
}

// xorshift64: a small, fixed pseudo-random stream.
class Jitter {
public:
    void apply(SymbolStats* stats) {
        for (double& c : stats->litlen) scale(&c);
        for (double& c : stats->dist) scale(&c);
    }

private:
    void scale(double* count) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        const double u = double(state_ % jitter_steps) / double(jitter_steps / 2) - 1.0;
        *count = (*count + jitter_offset) * std::exp2(u);
    }
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Keeps the cheapest parse seen so far.
struct BestParse {
    std::vector<Lz77Symbol> symbols;
    SymbolHistogram histogram;
    uint64_t bits = UINT64_MAX;

    // Takes `candidate` (swapping it out) when it is cheaper; returns its bits.
    uint64_t offer(std::vector<Lz77Symbol>* candidate, SymbolHistogram* candidate_histogram) {
        *candidate_histogram = count_symbols(candidate->data(), candidate->size());
        const uint64_t b = histogram_bits(*candidate_histogram);
        if (b < bits) {
            bits = b;
            histogram = *candidate_histogram;
            symbols.swap(*candidate);
        }
        return b;
    }
};

}  // namespace

uint64_t quick_block_bits(const Lz77Symbol* symbols, size_t count) {
    const SymbolHistogram h = count_symbols(symbols, count);
    return std::min(quick_dynamic_block_bits(h), fixed_block_bits(h));
}

uint64_t estimated_block_bits(const Lz77Symbol* symbols, size_t count) {
    return histogram_bits(count_symbols(symbols, count));
}

uint64_t iterated_parse(const uint8_t* data, MatchCache* cache, int iterations,
                        std::vector<Lz77Symbol>* out) {
    // The greedy parse seeds the statistics and is the result to beat.
    BestParse best;
    std::vector<Lz77Symbol> current;
    SymbolHistogram hist;
    greedy_parse(
        data, cache->begin(), cache->end(), [&](size_t pos) { return cache->longest(pos); }, &current);
    best.offer(&current, &hist);

    SymbolStats stats = stats_of(hist);
    SymbolCosts costs;
    ShortestPathScratch scratch;
    Jitter jitter;
    uint64_t last_bits = UINT64_MAX;
    int stalled = 0;  // rounds since the best parse last got cheaper
    for (int round = 0; round < iterations && stalled < max_stalled_rounds; ++round) {
        costs_from_stats(stats, &costs);
        current.clear();
        shortest_path_parse(data, cache, costs, &scratch, &current);
        const uint64_t before_round = best.bits;
        const uint64_t bits = best.offer(&current, &hist);
        stalled = bits < before_round ? 0 : stalled + 1;
        // Each round prices symbols by the previous round's parse. (Blending
        // in the best parse's statistics when a round brings no gain was
        // tried and came out slightly worse.) A round that lands on the same
        // size as the one before has reached a fixed point: the next starts
        // from the best parse's statistics, shaken.
        stats = stats_of(hist);
        if (bits == last_bits) {
            stats = stats_of(best.histogram);
            jitter.apply(&stats);
        }
        last_bits = bits;
    }
    for (int round = 0; round < max_code_rounds; ++round) {
        DynamicCode code;
        plan_dynamic_block(best.histogram, &code, false);
        costs_from_code_lengths(code.litlen_lengths, code.dist_lengths, unused_symbol_bits, &costs);
        current.clear();
        shortest_path_parse(data, cache, costs, &scratch, &current);
        const uint64_t before = best.bits;
        if (best.offer(&current, &hist) >= before) break;
    }
    out->swap(best.symbols);
    return best.bits;
}

}  // namespace tolvar::deflate
