// Huffman codes: length-limited code lengths by package-merge, canonical
// codes, and the smoothing of counts for cheaper dynamic headers.
#include "core/codec/deflate/huffman.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/codec/deflate/deflate_symbols.h"

// Boundary package-merge (Katajainen, Moffat and Turpin): instead of building
// all packages of all lists, each of the `max_length` lists keeps only its two
// last chains, and new chains are made on demand from the list above. A chain
// records how many leaves it holds in its own list and points to the chain of
// the previous list it was packaged from; the chains reachable from the final
// one tell how many times each leaf is used, which is its code length.
namespace tolvar::deflate {
namespace {

// Canonical code assignment handles any length the format can express.
constexpr int max_bits = 15;
// The work arrays below are the size of the format's largest alphabet, on
// the stack: the block-size estimates call this function tens of thousands
// of times per small image, and heap allocations were a fifth of its time.
constexpr int max_leaves = num_lit_len_symbols;

struct Leaf {
    uint32_t weight;
    int symbol;
};

struct Chain {
    uint64_t weight;
    int leaf_count;  // leaves taken from the sorted leaf list by this list
    int tail;        // chain of the previous list, -1 for none
};

class PackageMerge {
public:
    PackageMerge(const Leaf* leaves, int count, int lists) : leaves_(leaves), count_(count), lists_(lists) {
        const int n = count;
        pool_.reserve(size_t(lists) * size_t(2 * n + 2));
        lookahead_.assign(size_t(lists), {-1, -1});
        for (int j = 0; j < lists; ++j) {
            lookahead_[j][0] = make({leaves[0].weight, 1, -1});
            lookahead_[j][1] = make({leaves[1].weight, 2, -1});
        }
    }

    // Adds one chain to list j.
    void run(int j) {
        const int n = count_;
        const Chain last = pool_[lookahead_[j][1]];
        if (j == 0 && last.leaf_count >= n) return;
        int fresh;
        if (j == 0) {
            fresh = make({leaves_[last.leaf_count].weight, last.leaf_count + 1, -1});
        } else {
            const uint64_t package = pool_[lookahead_[j - 1][0]].weight + pool_[lookahead_[j - 1][1]].weight;
            if (last.leaf_count < n && leaves_[last.leaf_count].weight < package) {
                fresh = make({leaves_[last.leaf_count].weight, last.leaf_count + 1, last.tail});
            } else {
                fresh = make({package, last.leaf_count, lookahead_[j - 1][1]});
                lookahead_[j][0] = lookahead_[j][1];
                lookahead_[j][1] = fresh;
                // The package used both lookahead chains of the list above.
                run(j - 1);
                run(j - 1);
                return;
            }
        }
        lookahead_[j][0] = lookahead_[j][1];
        lookahead_[j][1] = fresh;
    }

    void extract(uint8_t* lengths) const {
        for (int c = lookahead_[lists_ - 1][1]; c >= 0; c = pool_[c].tail) {
            for (int i = 0; i < pool_[c].leaf_count; ++i) ++lengths[leaves_[i].symbol];
        }
    }

private:
    int make(const Chain& chain) {
        pool_.push_back(chain);
        return int(pool_.size()) - 1;
    }

    const Leaf* leaves_;
    int count_;
    int lists_;
    std::vector<Chain> pool_;
    std::vector<std::array<int, 2>> lookahead_;
};

// Plain Huffman code lengths for leaves sorted by weight (two-queue method).
// Returns the longest length.
int unlimited_lengths(const Leaf* leaves, size_t n, uint8_t* lengths) {
    // Internal nodes in creation order; their weights never decrease.
    uint64_t node_weight[max_leaves];
    size_t nodes_made = 0;
    int parent[2 * max_leaves];  // leaves 0..n-1, internal nodes n..2n-2
    size_t leaf = 0;
    size_t node = 0;
    const auto take = [&]() -> std::pair<uint64_t, int> {
        if (leaf < n && (node >= nodes_made || leaves[leaf].weight <= node_weight[node])) {
            ++leaf;
            return {leaves[leaf - 1].weight, int(leaf - 1)};
        }
        ++node;
        return {node_weight[node - 1], int(n + node - 1)};
    };
    for (size_t made = 0; made + 1 < n; ++made) {
        const auto a = take();
        const auto b = take();
        const int id = int(n + nodes_made);
        node_weight[nodes_made++] = a.first + b.first;
        parent[size_t(a.second)] = id;
        parent[size_t(b.second)] = id;
    }
    // Depths from the root (the last node) down.
    int depth[2 * max_leaves];
    depth[2 * n - 2] = 0;
    int longest = 0;
    for (int id = int(2 * n) - 3; id >= 0; --id) {
        depth[size_t(id)] = depth[size_t(parent[size_t(id)])] + 1;
        if (id < int(n)) {
            lengths[leaves[size_t(id)].symbol] = uint8_t(std::min(depth[size_t(id)], 255));
            longest = std::max(longest, depth[size_t(id)]);
        }
    }
    return longest;
}

// Orders leaves by weight, then by symbol. The pair goes into one integer
// key, which sorts branch-free: the estimates of block sizes build codes
// tens of thousands of times per small image, and sorting by the pair of
// fields took a fifth of this function's time.
void sort_by_weight(Leaf* leaves, int n) {
    constexpr int symbol_bits = 9;  // symbols of the largest alphabet (286) fit
    static_assert(max_leaves <= (1 << symbol_bits));
    uint64_t keys[max_leaves];
    for (int i = 0; i < n; ++i)
        keys[i] = uint64_t(leaves[i].weight) << symbol_bits | uint64_t(leaves[i].symbol);
    std::sort(keys, keys + n);
    for (int i = 0; i < n; ++i)
        leaves[i] = {uint32_t(keys[i] >> symbol_bits), int(keys[i] & ((1u << symbol_bits) - 1))};
}

}  // namespace

bool length_limited_code_lengths(const uint32_t* freqs, int count, int max_length, uint8_t* lengths) {
    if (count > max_leaves) return false;
    std::fill(lengths, lengths + count, uint8_t{0});
    Leaf leaves[max_leaves];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (freqs[i] != 0) leaves[n++] = {freqs[i], i};
    }
    if (n < 2) {
        // One or no symbol: give two symbols one bit each (a complete code).
        const int first = n == 0 ? 0 : leaves[0].symbol;
        const int second = first == 0 ? 1 : 0;
        if (count >= 1) lengths[first] = 1;
        if (count >= 2) lengths[second] = 1;
        return true;
    }
    if (max_length < 31 && (int64_t{1} << max_length) < n) return false;
    sort_by_weight(leaves, n);
    if (n == 2) {
        lengths[leaves[0].symbol] = 1;
        lengths[leaves[1].symbol] = 1;
        return true;
    }
    // Most codes fit the limit anyway: then the plain Huffman code is the answer.
    if (unlimited_lengths(leaves, size_t(n), lengths) <= max_length) return true;
    std::fill(lengths, lengths + count, uint8_t{0});
    // More lists than n - 1 cannot change the result.
    const int lists = std::min(max_length, n - 1);
    PackageMerge merge(leaves, n, lists);
    // The last list needs 2n - 2 chains; two exist from the start.
    for (int i = 0; i < 2 * n - 4; ++i) merge.run(lists - 1);
    merge.extract(lengths);
    return true;
}

void canonical_codes(const uint8_t* lengths, int count, uint16_t* codes) {
    int length_count[max_bits + 1] = {};
    for (int i = 0; i < count; ++i) ++length_count[lengths[i]];
    length_count[0] = 0;
    int next[max_bits + 2] = {};
    int code = 0;
    for (int bits = 1; bits <= max_bits; ++bits) {
        code = (code + length_count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int i = 0; i < count; ++i) {
        const int len = lengths[i];
        if (len == 0) {
            codes[i] = 0;
            continue;
        }
        unsigned value = unsigned(next[len]++);
        unsigned reversed = 0;
        for (int b = 0; b < len; ++b) {
            reversed = (reversed << 1) | (value & 1u);
            value >>= 1;
        }
        codes[i] = uint16_t(reversed);
    }
}

namespace {

// Stretches shorter than this stay as they are: the repeat code of the
// header covers at least 3 lengths after a first one, so shorter runs save
// nothing.
constexpr int min_stretch = 4;
// Counts this small are close to each other whatever their ratio.
constexpr double absolute_slack = 2.0;

// Within a factor of 1 + tolerance either way, with some slack for small
// counts: symbols this close get code lengths at most about one bit apart.
bool close(double c, double reference, double tolerance) {
    return c <= reference * (1.0 + tolerance) + absolute_slack &&
           c >= reference / (1.0 + tolerance) - absolute_slack;
}

}  // namespace

void smooth_counts_for_runs(uint32_t* counts, int size, double tolerance, bool fill_gaps) {
    int i = 0;
    while (i < size) {
        if (counts[i] == 0) {
            ++i;
            continue;
        }
        int j = i;
        double sum = 0.0;
        while (j < size && (counts[j] != 0 || fill_gaps)) {
            if (j > i) {
                // Close to the stretch's mean and to its first count, so
                // that a slow slope does not drift into one flat stretch.
                const double mean = sum / double(j - i);
                const double c = double(counts[j]);
                if (!close(c, mean, tolerance) || !close(c, double(counts[i]), tolerance)) break;
            }
            sum += counts[j];
            ++j;
        }
        while (j > i && counts[j - 1] == 0) --j;  // a stretch never ends in unused symbols
        if (j - i >= min_stretch) {
            const uint32_t mean = uint32_t(std::lround(sum / double(j - i)));
            for (int k = i; k < j; ++k) counts[k] = mean == 0 ? 1 : mean;
        }
        i = j;
    }
}

}  // namespace tolvar::deflate
