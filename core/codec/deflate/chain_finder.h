// Hash-chain match finder for quick greedy parses. Every position goes into
// the chain of its 3-byte hash at constant cost, searched or not, and a
// search looks at a fixed number of the newest positions of the chain. Its
// matches are shorter on average than the tree finder's, at a fraction of
// the time: enough for a parse that only has to show the statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/match_finder.h"

namespace tolvar::deflate {

class ChainFinder {
public:
    // `data` holds the whole input of `size` bytes; positions are asked in
    // increasing order from `first` on, and matches may reach back up to one
    // window before it. `max_chain` bounds the candidates looked at.
    ChainFinder(const uint8_t* data, size_t size, size_t first, int max_chain);

    // The longest match at `pos` that ends by `limit` (length 0 when none),
    // the nearest of equal length.
    MatchCandidate longest(size_t pos, size_t limit);

private:
    void insert_up_to(size_t pos);

    const uint8_t* data_;
    size_t size_;
    size_t base_;
    size_t next_insert_;
    int max_chain_;
    int hash_shift_;
    size_t window_mask_;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
};

}  // namespace tolvar::deflate
