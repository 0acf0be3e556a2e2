// Heuristic scores of one filtered row; lower is better.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Sum of the bytes; for types other than None each byte counts as its
// distance from zero when read as a signed value (b, or 255 - b from 128 on).
uint64_t min_sum_score(const uint8_t* filtered, size_t n, unsigned type);

// Shannon entropy (bits per symbol) of the filtered bytes plus one extra
// occurrence of the type number, with a fast single-precision log2.
float entropy_score(const uint8_t* filtered, size_t n, unsigned type);

// The single-precision log2 approximation used by the entropy score.
float approximate_log2(float value);

}  // namespace tolvar
