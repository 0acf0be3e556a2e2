// The matches of every position of one block, found once and reused by
// every parsing round of that block. A block whose matches would take more
// than a fixed budget of memory is held one window at a time instead, and
// each round that walks through it searches it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/codec/deflate/match_finder.h"

namespace tolvar::deflate {

// Marks a cached pair whose match may only be taken at its full length;
// other pairs offer every length above the previous pair's up to theirs.
inline constexpr uint16_t full_length_only = 0x8000;

struct MatchRange {
    const MatchCandidate* first;
    const MatchCandidate* last;
};

class MatchCache {
public:
    // Serves data[begin, end) of a `size`-byte input, searched `max_depth`
    // tree nodes deep, holding at most about `budget_bytes` of pairs and
    // offsets at once.
    MatchCache(const uint8_t* data, size_t size, size_t begin, size_t end, int max_depth,
               size_t budget_bytes);

    size_t begin() const { return begin_; }
    size_t end() const { return end_; }

    // The matches at `pos`, by increasing length. Within one walk through the
    // block positions must be asked in increasing order; asking for an
    // earlier position than the last one starts a new walk. The range stays
    // valid until the next call.
    MatchRange matches(size_t pos) {
        if (pos < window_begin_ || pos >= window_end_) {
            if (pos < begin_ || pos >= end_) return {nullptr, nullptr};  // outside the block: none
            move_window(pos);
        }
        const size_t i = pos - window_begin_;
        return {pairs_.data() + offsets_[i], pairs_.data() + offsets_[i + 1]};
    }
    // The longest match at `pos` (length 0 when none), same order rule.
    MatchCandidate longest(size_t pos) {
        const MatchRange r = matches(pos);
        if (r.first == r.last) return MatchCandidate{0, 0};
        return {uint16_t(r.last[-1].length & ~full_length_only), r.last[-1].dist};
    }

    // Whether the whole block is held (no search after the first walk).
    bool holds_whole_block() const { return window_begin_ == begin_ && window_end_ == end_; }
    // Positions searched so far, repeated searches included.
    uint64_t positions_searched() const { return searched_; }

private:
    void move_window(size_t pos);
    void restart();
    void fill_window();
    void search(size_t pos);

    const uint8_t* data_;
    size_t size_;
    size_t begin_;
    size_t end_;
    int max_depth_;
    size_t budget_bytes_;
    std::unique_ptr<MatchFinder> finder_;
    size_t window_begin_ = 0;
    size_t window_end_ = 0;
    size_t run_end_ = 0;  // end of the run of equal bytes last measured
    uint64_t searched_ = 0;
    std::vector<uint32_t> offsets_;  // matches of window_begin_ + i are pairs_[offsets_[i], offsets_[i + 1])
    std::vector<MatchCandidate> pairs_;
};

}  // namespace tolvar::deflate
