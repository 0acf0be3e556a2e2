#include "core/codec/deflate/iterated_parse.h"

#include <algorithm>

#include "core/codec/deflate/block_writer.h"
#include "core/codec/deflate/greedy_parse.h"
#include "core/codec/deflate/shortest_path_parse.h"
#include "core/codec/deflate/symbol_costs.h"

namespace tolvar::deflate {
namespace {

SymbolStats stats_of(const SymbolHistogram& h) {
    SymbolStats s;
    for (int i = 0; i < kNumLitLenSymbols; ++i) s.litlen[i] = h.litlen[i];
    for (int i = 0; i < kNumDistSymbols; ++i) s.dist[i] = h.dist[i];
    return s;
}

uint64_t histogram_bits(const SymbolHistogram& h) {
    return std::min(dynamic_block_bits(h), fixed_block_bits(h));
}

}  // namespace

uint64_t quick_block_bits(const Lz77Symbol* symbols, size_t count) {
    const SymbolHistogram h = count_symbols(symbols, count);
    return std::min(quick_dynamic_block_bits(h), fixed_block_bits(h));
}

uint64_t estimated_block_bits(const Lz77Symbol* symbols, size_t count) {
    return histogram_bits(count_symbols(symbols, count));
}

uint64_t iterated_parse(const uint8_t* data, const MatchCache& cache, int iterations, CostSeed seed,
                        std::vector<Lz77Symbol>* out) {
    // The greedy parse seeds the statistics and is the result to beat.
    std::vector<Lz77Symbol> best;
    greedy_parse(
        data, cache.begin, cache.end, [&](size_t pos) { return cache.longest(pos); }, &best);
    SymbolHistogram best_hist = count_symbols(best.data(), best.size());
    uint64_t best_bits = histogram_bits(best_hist);

    SymbolStats stats = stats_of(best_hist);
    SymbolCosts costs;
    ShortestPathScratch scratch;
    std::vector<Lz77Symbol> current;
    for (int round = 0; round < iterations; ++round) {
        if (round == 0 && seed == CostSeed::fixed_code) {
            fixed_costs(&costs);
        } else {
            costs_from_stats(stats, &costs);
        }
        current.clear();
        shortest_path_parse(data, cache, costs, &scratch, &current);
        const SymbolHistogram hist = count_symbols(current.data(), current.size());
        const uint64_t bits = histogram_bits(hist);
        if (bits < best_bits) {
            best_bits = bits;
            best_hist = hist;
            best.swap(current);
        }
        // Each round prices symbols by the previous round's parse. (Blending
        // in the best parse's statistics when a round brings no gain was
        // tried and came out slightly worse.)
        stats = stats_of(hist);
    }
    out->swap(best);
    return best_bits;
}

}  // namespace tolvar::deflate
