#include "core/codec/deflate/literal_split_heuristic.h"

#include <cmath>
#include <cstring>

namespace tolvar::deflate {
namespace {

// A new literal block costs its code-length header, about 100 to 150 bytes
// for a 256-symbol alphabet; a split must save at least that much.
constexpr double new_block_penalty_bits = 1024.0;

// Ideal entropy-coded size in bits of `total` bytes with these counts.
double entropy_bits(const uint32_t* counts, size_t total) {
    if (total == 0) return 0.0;
    const double log_total = std::log2(double(total));
    double bits = 0.0;
    for (int i = 0; i < 256; ++i) {
        if (counts[i] != 0) bits += double(counts[i]) * (log_total - std::log2(double(counts[i])));
    }
    return bits;
}

}  // namespace

void LiteralSplitHeuristic::reset() {
    std::memset(older_, 0, sizeof older_);
    std::memset(recent_, 0, sizeof recent_);
    older_count_ = 0;
    recent_count_ = 0;
}

bool LiteralSplitHeuristic::should_split() {
    uint32_t joint[256];
    for (int i = 0; i < 256; ++i) joint[i] = older_[i] + recent_[i];
    const double apart = entropy_bits(older_, older_count_) + entropy_bits(recent_, recent_count_);
    const double together = entropy_bits(joint, older_count_ + recent_count_);
    if (together - apart > new_block_penalty_bits) return true;
    absorb_recent();
    return false;
}

void LiteralSplitHeuristic::absorb_recent() {
    for (int i = 0; i < 256; ++i) older_[i] += recent_[i];
    older_count_ += recent_count_;
    std::memset(recent_, 0, sizeof recent_);
    recent_count_ = 0;
}

void LiteralSplitHeuristic::start_block_from_recent() {
    std::memcpy(older_, recent_, sizeof recent_);
    older_count_ = recent_count_;
    std::memset(recent_, 0, sizeof recent_);
    recent_count_ = 0;
}

}  // namespace tolvar::deflate
