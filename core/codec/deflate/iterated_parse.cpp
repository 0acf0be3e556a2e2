#include "core/codec/deflate/iterated_parse.h"

#include <algorithm>

#include "core/codec/deflate/block_writer.h"
#include "core/codec/deflate/greedy_parse.h"
#include "core/codec/deflate/shortest_path_parse.h"
#include "core/codec/deflate/symbol_costs.h"

namespace tolvar::deflate {
namespace {

// When a round brings no gain, the next round's statistics are the mean of
// the best parse's and the latest parse's: this damps the oscillation
// between two parses that feed each other's costs.
constexpr double kBlendWeight = 0.5;

SymbolStats stats_of(const SymbolHistogram& h) {
    SymbolStats s;
    for (int i = 0; i < kNumLitLenSymbols; ++i) s.litlen[i] = h.litlen[i];
    for (int i = 0; i < kNumDistSymbols; ++i) s.dist[i] = h.dist[i];
    return s;
}

SymbolStats blend(const SymbolStats& a, const SymbolStats& b, double weight_b) {
    SymbolStats s;
    for (int i = 0; i < kNumLitLenSymbols; ++i) s.litlen[i] = a.litlen[i] * (1.0 - weight_b) + b.litlen[i] * weight_b;
    for (int i = 0; i < kNumDistSymbols; ++i) s.dist[i] = a.dist[i] * (1.0 - weight_b) + b.dist[i] * weight_b;
    return s;
}

uint64_t histogram_bits(const SymbolHistogram& h) { return std::min(dynamic_block_bits(h), fixed_block_bits(h)); }

}  // namespace

uint64_t quick_block_bits(const Lz77Symbol* symbols, size_t count) {
    const SymbolHistogram h = count_symbols(symbols, count);
    return std::min(quick_dynamic_block_bits(h), fixed_block_bits(h));
}

uint64_t estimated_block_bits(const Lz77Symbol* symbols, size_t count) {
    return histogram_bits(count_symbols(symbols, count));
}

uint64_t iterated_parse(const uint8_t* data, const MatchCache& cache, int iterations, std::vector<Lz77Symbol>* out) {
    // The greedy parse seeds the statistics and is the result to beat.
    std::vector<Lz77Symbol> best;
    greedy_parse(data, cache.begin, cache.end, [&](size_t pos) { return cache.longest(pos); }, &best);
    SymbolHistogram best_hist = count_symbols(best.data(), best.size());
    uint64_t best_bits = histogram_bits(best_hist);

    SymbolStats stats = stats_of(best_hist);
    SymbolCosts costs;
    ShortestPathScratch scratch;
    std::vector<Lz77Symbol> current;
    uint64_t last_bits = UINT64_MAX;
    for (int round = 0; round < iterations; ++round) {
        costs_from_stats(stats, &costs);
        current.clear();
        shortest_path_parse(data, cache, costs, &scratch, &current);
        const SymbolHistogram hist = count_symbols(current.data(), current.size());
        const uint64_t bits = histogram_bits(hist);
        const bool gained = bits < last_bits;
        if (bits < best_bits) {
            best_bits = bits;
            best_hist = hist;
            best.swap(current);
        }
        stats = gained ? stats_of(hist) : blend(stats_of(best_hist), stats_of(hist), kBlendWeight);
        last_bits = bits;
    }
    out->swap(best);
    return best_bits;
}

}  // namespace tolvar::deflate
