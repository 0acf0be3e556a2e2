// Greedy LZ77 parsing with one step of lookahead: a match is taken unless
// the next position starts a longer one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/lz77_symbols.h"
#include "core/codec/deflate/match_finder.h"

namespace tolvar::deflate {

// A length-3 match this far back usually costs more bits than three
// literals (its distance code alone carries 11 or more extra bits).
inline constexpr int far_short_match = 4096;

inline bool worth_taking(const MatchCandidate& m) {
    return m.length >= min_match_length && !(m.length == min_match_length && m.dist > far_short_match);
}

// Parses data[begin, end). `longest(pos)` returns the longest match at pos
// that ends by `end`; it is called with increasing positions.
template <class LongestMatch>
void greedy_parse(const uint8_t* data, size_t begin, size_t end, LongestMatch&& longest,
                  std::vector<Lz77Symbol>* out) {
    size_t pos = begin;
    bool have_next = false;
    MatchCandidate current{0, 0};
    while (pos < end) {
        if (!have_next) current = longest(pos);
        have_next = false;
        if (!worth_taking(current)) {
            out->push_back({data[pos], 0});
            ++pos;
            continue;
        }
        if (pos + 1 < end) {
            const MatchCandidate next = longest(pos + 1);
            if (worth_taking(next) && next.length > current.length) {
                out->push_back({data[pos], 0});
                ++pos;
                current = next;
                have_next = true;
                continue;
            }
        }
        out->push_back({current.length, current.dist});
        pos += current.length;
    }
}

}  // namespace tolvar::deflate
