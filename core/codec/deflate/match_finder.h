// Binary-tree match finder over a whole input. Each hash bucket holds a
// binary search tree of earlier positions ordered by the bytes that follow
// them, newest at the root; one walk down the tree both finds the matches at
// a position and inserts it. For each position it reports every useful
// match: (length, distance) pairs of increasing length, each with the
// nearest distance the walk saw for that length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar::deflate {

struct MatchCandidate {
    uint16_t length;
    uint16_t dist;
};

class MatchFinder {
public:
    // `data` holds the whole input of `size` bytes. Positions are searched in
    // increasing order starting at or after `first`; matches may reach back
    // up to one window before `first`. `max_depth` bounds the nodes visited
    // per position.
    MatchFinder(const uint8_t* data, size_t size, size_t first, int max_depth);

    // Appends the matches at `pos` that end no later than `limit`.
    void find(size_t pos, size_t limit, std::vector<MatchCandidate>* out);
    // Inserts `pos` without reporting matches (cheaper walk).
    void skip(size_t pos, size_t limit);
    // The longest match at `pos` (length 0 when none).
    MatchCandidate longest(size_t pos, size_t limit);

private:
    void walk(size_t pos, size_t limit, int depth, std::vector<MatchCandidate>* out);
    void insert_up_to(size_t pos);

    const uint8_t* data_;
    size_t size_;
    size_t next_insert_;
    size_t base_ = 0;
    int max_depth_;
    int hash_shift_;
    size_t window_mask_;
    size_t max_dist_;
    std::vector<int32_t> head_;
    std::vector<int32_t> children_;  // two per window slot: smaller, larger
    std::vector<MatchCandidate> scratch_;
};

// Length of the common prefix of a and b, at most `max`.
size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t max);

// Bits of a table that covers `span` positions, from `low` up to `high`.
int table_bits_for(size_t span, int low, int high);

// The three bytes at `p` hashed into 32 - `shift` bits (Knuth's
// multiplicative hash).
inline uint32_t hash3(const uint8_t* p, int shift) {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> shift;
}

}  // namespace tolvar::deflate
