#include "core/codec/deflate/block_splitter.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "core/codec/deflate/block_writer.h"
#include "core/codec/deflate/chain_finder.h"
#include "core/codec/deflate/greedy_parse.h"
#include "core/codec/deflate/iterated_parse.h"

namespace tolvar::deflate {
namespace {

// The splitting parse only has to show where the statistics change, so a
// quick search does: 24 candidates of a hash chain (docs/tuning.md).
constexpr int split_search_depth = 24;
// Blocks per master block. Each split is checked against its cost, so the
// cap only bounds the search time on data whose statistics drift slowly.
constexpr size_t max_split_blocks = 64;
// Ranges shorter than this many symbols are not split: the header of the
// second block would cost more than any gain.
constexpr size_t min_split_range = 20;
// Points sampled per narrowing step when looking for the cheapest split.
constexpr size_t split_samples = 9;
// Inputs shorter than this are one block: splitting them costs more time
// than the bytes it saves (docs/tuning.md).
constexpr size_t min_split_input = 8192;

uint64_t quick_histogram_bits(const SymbolHistogram& h) {
    return std::min(quick_dynamic_block_bits(h), fixed_block_bits(h));
}

// The symbols of [a, b) minus those of [a, p): the symbols of [p, b).
SymbolHistogram remainder(const SymbolHistogram& whole, const SymbolHistogram& head) {
    SymbolHistogram rest;
    for (int i = 0; i < num_lit_len_symbols; ++i) rest.litlen[i] = whole.litlen[i] - head.litlen[i];
    for (int i = 0; i < num_dist_symbols; ++i) rest.dist[i] = whole.dist[i] - head.dist[i];
    rest.litlen[end_of_block] = 1;
    return rest;
}

class Splitter {
public:
    explicit Splitter(const std::vector<Lz77Symbol>& symbols) : symbols_(symbols) {}

    uint64_t cost(size_t a, size_t b) const { return quick_block_bits(symbols_.data() + a, b - a); }

    // Cheapest split point in (a, b) and the cost of the two halves.
    size_t best_split(size_t a, size_t b, uint64_t* split_cost) const {
        size_t lo = a + 1;
        size_t hi = b - 1;
        uint64_t costs[split_samples + 1];
        while (hi - lo > split_samples) {
            size_t points[split_samples];
            for (size_t j = 0; j < split_samples; ++j)
                points[j] = lo + (hi - lo) * (j + 1) / (split_samples + 1);
            split_costs(a, b, points, split_samples, costs);
            const size_t best_j = size_t(std::min_element(costs, costs + split_samples) - costs);
            const size_t new_lo = best_j == 0 ? lo : points[best_j - 1];
            const size_t new_hi = best_j + 1 == split_samples ? hi : points[best_j + 1];
            lo = new_lo;
            hi = new_hi;
        }
        size_t points[split_samples + 1];
        const size_t count = hi - lo + 1;
        for (size_t k = 0; k < count; ++k) points[k] = lo + k;
        split_costs(a, b, points, count, costs);
        const size_t best_k = size_t(std::min_element(costs, costs + count) - costs);
        *split_cost = costs[best_k];
        return lo + best_k;
    }

private:
    // Cost of [a, p) plus [p, b) at each of the increasing `points`, counting
    // the symbols of the range once rather than once a point: the splitter
    // spent a tenth of the compressor's time recounting them.
    void split_costs(size_t a, size_t b, const size_t* points, size_t count, uint64_t* costs) const {
        const SymbolHistogram whole = count_symbols(symbols_.data() + a, b - a);
        SymbolHistogram head;
        head.litlen[end_of_block] = 1;
        size_t at = a;
        for (size_t j = 0; j < count; ++j) {
            for (; at < points[j]; ++at) add_symbol(&head, symbols_[at]);
            costs[j] = quick_histogram_bits(head) + quick_histogram_bits(remainder(whole, head));
        }
    }

    const std::vector<Lz77Symbol>& symbols_;
};

}  // namespace

std::vector<size_t> split_symbols(const std::vector<Lz77Symbol>& symbols, size_t max_blocks) {
    // Symbol-index boundaries; a range is "done" once no split of it pays.
    std::set<size_t> points = {0, symbols.size()};
    std::set<size_t> done;  // starts of ranges that will not be split further
    const Splitter splitter(symbols);
    while (points.size() - 1 < max_blocks) {
        // Take the largest range not yet settled.
        size_t a = 0;
        size_t b = 0;
        for (auto it = points.begin(); std::next(it) != points.end(); ++it) {
            const size_t s = *it;
            const size_t e = *std::next(it);
            if (done.count(s) == 0 && e - s > b - a) a = s, b = e;
        }
        if (b - a < min_split_range) break;
        uint64_t split_cost = 0;
        const size_t k = splitter.best_split(a, b, &split_cost);
        if (split_cost < splitter.cost(a, b)) {
            points.insert(k);
        } else {
            done.insert(a);
        }
    }
    return std::vector<size_t>(std::next(points.begin()), points.end());
}

std::vector<size_t> split_master_block(const uint8_t* data, size_t size, size_t begin, size_t end) {
    if (end - begin < min_split_input) return {end};
    std::vector<Lz77Symbol> symbols;
    ChainFinder finder(data, size, begin, split_search_depth);
    greedy_parse(
        data, begin, end, [&](size_t pos) { return finder.longest(pos, end); }, &symbols);
    const std::vector<size_t> points = split_symbols(symbols, max_split_blocks);
    std::vector<size_t> ends;
    size_t pos = begin;
    size_t index = 0;
    for (const size_t point : points) {
        for (; index < point; ++index) pos += symbols[index].dist == 0 ? 1 : symbols[index].litlen;
        ends.push_back(pos);
    }
    if (ends.empty() || ends.back() != end) ends.push_back(end);
    return ends;
}

size_t merge_neighbour_blocks(std::vector<ParsedBlock>* blocks, size_t first, size_t last) {
    if (last - first < 2) return last;
    std::vector<ParsedBlock>& b = *blocks;
    size_t kept = first;  // b[first, kept] are settled or being grown
    uint64_t kept_bits = estimated_block_bits(b[kept].symbols.data(), b[kept].symbols.size());
    std::vector<Lz77Symbol> joined;
    for (size_t i = first + 1; i < last; ++i) {
        const uint64_t next_bits = estimated_block_bits(b[i].symbols.data(), b[i].symbols.size());
        joined = b[kept].symbols;
        joined.insert(joined.end(), b[i].symbols.begin(), b[i].symbols.end());
        const uint64_t joined_bits = estimated_block_bits(joined.data(), joined.size());
        if (joined_bits < kept_bits + next_bits) {
            b[kept].symbols.swap(joined);
            b[kept].end = b[i].end;
            kept_bits = joined_bits;
            continue;
        }
        ++kept;
        if (kept != i) b[kept] = std::move(b[i]);
        kept_bits = next_bits;
    }
    ++kept;
    // Close the gap left by merged blocks.
    b.erase(b.begin() + std::ptrdiff_t(kept), b.begin() + std::ptrdiff_t(last));
    return kept;
}

}  // namespace tolvar::deflate
