#include "core/codec/deflate/match_cache.h"

#include <algorithm>

#include "core/codec/deflate/deflate_symbols.h"

namespace tolvar::deflate {
namespace {

// Most positions have a handful of pairs; crafted inputs can have hundreds.
// Beyond this many, evenly spaced pairs are kept (a dropped pair's lengths
// fall to the next kept pair, whose longer match covers them), which bounds
// the cache at a few bytes per input byte.
constexpr size_t max_pairs_per_position = 32;

// Inside a run of one byte that goes on for at least this many bytes, a
// position is offered only the longest match one byte back. A parse takes
// exactly that there anyway, and it spares both the search and the parser's
// relaxing of 256 lengths at every position of the run. Two longest matches'
// worth, so that the parser still sees every length near the run's end.
constexpr size_t run_fast_path = 2 * size_t(max_match);
// A match of the longest length the format allows is offered at that length
// only. Such matches come in long stretches of repeated rows, where every
// position would otherwise relax some 250 lengths that a parse hardly ever
// takes (docs/tuning.md).
constexpr bool longest_only_at_full_length = true;

void thin_out(std::vector<MatchCandidate>* pairs, size_t first) {
    const size_t n = pairs->size() - first;
    if (n <= max_pairs_per_position) return;
    for (size_t i = 0; i + 1 < max_pairs_per_position; ++i)
        (*pairs)[first + i] = (*pairs)[first + i * n / max_pairs_per_position];
    (*pairs)[first + max_pairs_per_position - 1] = pairs->back();
    pairs->resize(first + max_pairs_per_position);
}

}  // namespace

MatchCache::MatchCache(const uint8_t* data, size_t size, size_t begin, size_t end, int max_depth,
                       size_t budget_bytes)
    : data_(data),
      size_(size),
      begin_(begin),
      end_(std::max(begin, end)),
      max_depth_(max_depth),
      budget_bytes_(budget_bytes) {
    restart();
}

void MatchCache::restart() {
    finder_ = std::make_unique<MatchFinder>(data_, size_, begin_, max_depth_);
    run_end_ = begin_;
    window_begin_ = window_end_ = begin_;
    fill_window();
}

void MatchCache::move_window(size_t pos) {
    if (pos < window_begin_) restart();  // a new walk through a block held in windows
    while (pos >= window_end_) {
        window_begin_ = window_end_;
        fill_window();
    }
}

void MatchCache::fill_window() {
    offsets_.clear();
    pairs_.clear();
    size_t pos = window_begin_;
    while (pos < end_) {
        offsets_.push_back(uint32_t(pairs_.size()));
        search(pos);
        ++pos;
        const size_t bytes = pairs_.size() * sizeof(MatchCandidate) + offsets_.size() * sizeof(uint32_t);
        if (bytes >= budget_bytes_) break;
    }
    offsets_.push_back(uint32_t(pairs_.size()));
    window_end_ = pos;
}

void MatchCache::search(size_t pos) {
    if (pos >= run_end_) {
        run_end_ = pos + 1;
        while (run_end_ < end_ && data_[run_end_] == data_[pos]) ++run_end_;
    }
    if (pos > 0 && data_[pos - 1] == data_[pos] && run_end_ - pos >= run_fast_path) {
        finder_->skip(pos, end_);
        pairs_.push_back({uint16_t(max_match | full_length_only), 1});
        return;
    }
    ++searched_;
    const size_t first = pairs_.size();
    finder_->find(pos, end_, &pairs_);
    thin_out(&pairs_, first);
    if (longest_only_at_full_length && pairs_.size() > first && pairs_.back().length == max_match)
        pairs_.back().length |= full_length_only;
}

}  // namespace tolvar::deflate
