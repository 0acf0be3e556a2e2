#include "core/codec/deflate/chain_finder.h"

#include <algorithm>
#include <climits>

#include "core/codec/deflate/deflate_symbols.h"

namespace tolvar::deflate {
namespace {

// 2^15 chain heads: the table (128 KiB) stays in the second-level cache;
// inputs smaller than a window get smaller tables.
constexpr int max_hash_bits = 15;
constexpr int min_hash_bits = 8;
constexpr int32_t no_position = -1;
constexpr int window_bits = 15;  // the format's window, 32,768 bytes

}  // namespace

ChainFinder::ChainFinder(const uint8_t* data, size_t size, size_t first, int max_chain)
    : data_(data),
      size_(size),
      base_(first > size_t(window_size) ? first - size_t(window_size) : 0),
      next_insert_(base_),
      max_chain_(max_chain) {
    // Positions are held relative to base_ in 32 bits (see the tree finder).
    if (size_ - base_ > size_t(INT32_MAX)) size_ = base_ + size_t(INT32_MAX);
    const size_t span = size_ - base_;
    hash_shift_ = 32 - table_bits_for(span, min_hash_bits, max_hash_bits);
    // One window of links: a position's slot is taken over only by the
    // position a full window later, and that one is searched before it goes
    // in, so the farthest distance the format allows (32,768) stays reachable.
    window_mask_ = (size_t(1) << table_bits_for(span, min_hash_bits, window_bits)) - 1;
    head_.assign(size_t(1) << (32 - hash_shift_), no_position);
    prev_.assign(window_mask_ + 1, no_position);
}

void ChainFinder::insert_up_to(size_t pos) {
    const size_t last = std::min(pos, size_ >= 2 ? size_ - 2 : 0);
    for (; next_insert_ < last; ++next_insert_) {
        const uint32_t h = hash3(data_ + next_insert_, hash_shift_);
        const int32_t rel = int32_t(next_insert_ - base_);
        prev_[size_t(rel) & window_mask_] = head_[h];
        head_[h] = rel;
    }
    next_insert_ = std::max(next_insert_, pos);
}

MatchCandidate ChainFinder::longest(size_t pos, size_t limit) {
    insert_up_to(pos);
    if (pos + 3 > size_) return {0, 0};
    limit = std::min(limit, size_);
    const size_t max_len = std::min<size_t>(max_match, limit > pos ? limit - pos : 0);
    const int32_t rel = int32_t(pos - base_);
    const size_t max_dist = std::min(window_mask_ + 1, size_t(window_size));
    MatchCandidate best{0, 0};
    if (max_len >= size_t(min_match_length)) {
        const uint8_t* here = data_ + pos;
        int32_t cur = head_[hash3(data_ + pos, hash_shift_)];
        for (int chain = max_chain_; cur != no_position && chain > 0; --chain) {
            const size_t dist = size_t(rel - cur);
            if (dist > max_dist) break;
            const uint8_t* there = here - dist;
            // Only a candidate that beats the best so far needs a full compare.
            if (there[best.length] == here[best.length]) {
                const size_t len = common_prefix(there, here, max_len);
                if (len > best.length) {
                    best = {uint16_t(len), uint16_t(dist)};
                    if (len == max_len) break;
                }
            }
            cur = prev_[size_t(cur) & window_mask_];
        }
        if (best.length < min_match_length) best = {0, 0};
    }
    insert_up_to(pos + 1);
    return best;
}

}  // namespace tolvar::deflate
