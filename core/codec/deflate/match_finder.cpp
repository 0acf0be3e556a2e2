#include "core/codec/deflate/match_finder.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "core/codec/deflate/deflate_symbols.h"

namespace tolvar::deflate {
namespace {

// Up to 2^16 tree roots: few collisions between distinct 3-byte strings of
// one 32 KiB window, and the table (256 KiB) stays in the second-level cache.
// Small inputs get smaller tables, so that clearing them costs nothing.
constexpr int max_hash_bits = 16;
constexpr int min_hash_bits = 8;
constexpr int32_t no_position = -1;

}  // namespace

int table_bits_for(size_t span, int low, int high) {
    int bits = low;
    while (bits < high && (size_t(1) << bits) < span) ++bits;
    return bits;
}

size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t max) {
    size_t n = 0;
    while (n + 8 <= max) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return n + size_t(std::countr_zero(diff) / 8);
            } else {
                return n + size_t(std::countl_zero(diff) / 8);
            }
        }
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

MatchFinder::MatchFinder(const uint8_t* data, size_t size, size_t first, int max_depth)
    : data_(data),
      size_(size),
      next_insert_(first > size_t(window_size) ? first - size_t(window_size) : 0),
      max_depth_(max_depth) {
    // The trees hold positions relative to base_ in 32 bits; a finder never
    // looks further than 2 GiB past its start (positions beyond get no matches).
    base_ = next_insert_;
    if (size_ - base_ > size_t(INT32_MAX)) size_ = base_ + size_t(INT32_MAX);
    const size_t span = size_ - next_insert_;
    hash_shift_ = 32 - table_bits_for(span, min_hash_bits, max_hash_bits);
    // Twice the window in slots, so that a position and the one a full
    // window (32,768 bytes) back never share a slot: the farthest distance
    // the format allows stays reachable.
    const int window_bits = table_bits_for(span, min_hash_bits, 16);
    window_mask_ = (size_t(1) << window_bits) - 1;
    max_dist_ = std::min(window_mask_, size_t(window_size));
    head_.assign(size_t(1) << (32 - hash_shift_), no_position);
    children_.assign(2 * (window_mask_ + 1), no_position);
}

void MatchFinder::insert_up_to(size_t pos) {
    // Positions before the first search go in with the same walk.
    while (next_insert_ < pos) {
        const size_t p = next_insert_;
        walk(p, size_, max_depth_, nullptr);
    }
}

void MatchFinder::walk(size_t pos, size_t limit, int depth, std::vector<MatchCandidate>* out) {
    next_insert_ = pos + 1;
    if (pos + 3 > size_) return;  // too close to the end to be hashed
    limit = std::min(limit, size_);
    const size_t max_len = std::min<size_t>(max_match, limit > pos ? limit - pos : 0);
    const uint32_t h = hash3(data_ + pos, hash_shift_);
    const int32_t rel = int32_t(pos - base_);
    int32_t cur = head_[h];
    head_[h] = rel;
    int32_t* pending_smaller = &children_[2 * (size_t(rel) & window_mask_)];
    int32_t* pending_larger = pending_smaller + 1;
    if (max_len < size_t(min_match_length)) {
        // Nothing to compare against: the new root has no children.
        *pending_smaller = *pending_larger = no_position;
        return;
    }
    const uint8_t* here = data_ + pos;
    size_t len_smaller = 0;  // common prefix known with everything below the smaller bound
    size_t len_larger = 0;
    size_t best = min_match_length - 1;
    while (cur != no_position && depth-- > 0) {
        const size_t dist = size_t(rel - cur);
        // All nodes below are older still, and out of reach too.
        if (dist > max_dist_) break;
        const uint8_t* there = here - dist;
        size_t len = std::min(len_smaller, len_larger);
        len += common_prefix(there + len, here + len, max_len - len);
        int32_t* node = &children_[2 * (size_t(cur) & window_mask_)];
        if (len > best) {
            best = len;
            if (out != nullptr) out->push_back({uint16_t(len), uint16_t(dist)});
            if (len == max_len) {
                // Equal as far as we can see: the new node takes over both subtrees.
                *pending_smaller = node[0];
                *pending_larger = node[1];
                return;
            }
        }
        if (len < max_len && there[len] < here[len]) {
            *pending_smaller = cur;
            pending_smaller = &node[1];
            cur = node[1];
            len_smaller = len;
        } else {
            *pending_larger = cur;
            pending_larger = &node[0];
            cur = node[0];
            len_larger = len;
        }
    }
    *pending_smaller = *pending_larger = no_position;
}

void MatchFinder::find(size_t pos, size_t limit, std::vector<MatchCandidate>* out) {
    insert_up_to(pos);
    walk(pos, limit, max_depth_, out);
}

void MatchFinder::skip(size_t pos, size_t limit) {
    insert_up_to(pos);
    // The full depth: a shallower walk would cut the older part of the tree off.
    walk(pos, limit, max_depth_, nullptr);
}

MatchCandidate MatchFinder::longest(size_t pos, size_t limit) {
    scratch_.clear();
    find(pos, limit, &scratch_);
    return scratch_.empty() ? MatchCandidate{0, 0} : scratch_.back();
}

}  // namespace tolvar::deflate
