#include "core/codec/deflate/block_parse.h"

#include "core/codec/deflate/greedy_parse.h"
#include "core/codec/deflate/iterated_parse.h"
#include "core/codec/deflate/match_cache.h"

namespace tolvar::deflate {
namespace {

// Tree nodes visited per position. On a wallpaper's filtered rows (1 MB,
// 5 rounds) depth 100 lost 4.3 % against 300 at nearly the same time; 1000
// found nothing more.
constexpr int optimal_chain_depth = 300;

}  // namespace

int optimal_search_depth(const OptimalOptions&) {
    return optimal_chain_depth;
}

void parse_block(const uint8_t* data, size_t size, size_t begin, size_t end, const OptimalOptions& options,
                 std::vector<Lz77Symbol>* out) {
    out->clear();
    MatchCache cache(data, size, begin, end, optimal_search_depth(options), options.match_cache_bytes);
    const auto longest = [&](size_t pos) { return cache.longest(pos); };
    if (end - begin <= options.min_optimal_block) {
        greedy_parse(data, begin, end, longest, out);
        return;
    }
    // One run of rounds. A second run first priced by the fixed code, keeping
    // the smaller, made 92 small gathered PNGs (icons, sprites) 0.023 %
    // smaller at level 4 for 16 % more CPU: the time, not the size, is what
    // the strongest levels lack.
    const uint64_t optimal_bits = iterated_parse(data, &cache, options.iterations, out);
    if (out->size() < options.greedy_check_symbols) {
        std::vector<Lz77Symbol> greedy;
        greedy_parse(data, begin, end, longest, &greedy);
        if (optimal_bits >= estimated_block_bits(greedy.data(), greedy.size())) out->swap(greedy);
    }
}

}  // namespace tolvar::deflate
