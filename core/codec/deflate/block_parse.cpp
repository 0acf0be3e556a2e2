#include "core/codec/deflate/block_parse.h"

#include "core/codec/deflate/greedy_parse.h"
#include "core/codec/deflate/iterated_parse.h"
#include "core/codec/deflate/match_cache.h"

namespace tolvar::deflate {
namespace {

// Tree nodes visited per position. Deeper walks find a few more distant
// matches: measured on a wallpaper's filtered rows, 400 gains 0.6 % and 2000
// nothing more, but the search time grows with the depth; 100 keeps the
// search well below the parsing rounds' share of the time.
constexpr int kOptimalMaxChain = 100;

}  // namespace

int optimal_max_chain(const OptimalOptions&) { return kOptimalMaxChain; }

void parse_block(const uint8_t* data, size_t size, size_t begin, size_t end, const OptimalOptions& options,
                 std::vector<Lz77Symbol>* out) {
    out->clear();
    MatchCache cache;
    fill_match_cache(data, size, begin, end, optimal_max_chain(options), &cache);
    const auto longest = [&](size_t pos) { return cache.longest(pos); };
    if (end - begin <= options.min_optimal_block) {
        greedy_parse(data, begin, end, longest, out);
        return;
    }
    const uint64_t optimal_bits = iterated_parse(data, cache, options.iterations, out);
    if (out->size() < options.greedy_check_symbols) {
        std::vector<Lz77Symbol> greedy;
        greedy_parse(data, begin, end, longest, &greedy);
        if (optimal_bits >= estimated_block_bits(greedy.data(), greedy.size())) out->swap(greedy);
    }
}

}  // namespace tolvar::deflate
