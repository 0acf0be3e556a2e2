/*
 * Scores a filtered row without compressing it, either by the size of its residuals or by how
 * unevenly its byte values are spread. Scores are comparable only within one function.
 */
#include "core/codec/filter_scores.h"

namespace tolvar {

uint64_t min_sum_score(const uint8_t* filtered, size_t n, unsigned type) {
    uint64_t sum = 0;
    if (type == 0) {
        for (size_t i = 0; i < n; ++i) sum += filtered[i];
        return sum;
    }
    // Bytes 1, 255 and 128 add 1 + 0 + 127 = 128.
    for (size_t i = 0; i < n; ++i) sum += filtered[i] < 128 ? filtered[i] : 255u - filtered[i];
    return sum;
}

// For 40, one division by 16 gives 2.5 and adds 4, one halving gives 1.25 and adds 1, and the
// series adds about 0.32: 5.32.
float approximate_log2(float value) {
    float result = 0.0f;
    while (value > 32.0f) {
        value /= 16.0f;
        result += 4.0f;
    }
    while (value > 2.0f) {
        value /= 2.0f;
        result += 1.0f;
    }
    // The third-order Taylor series of ln(f) around 1, turned into log2 by
    // the factor 1 / ln(2).
    const float f = value;
    return result + 1.442695f * (f * f * f / 3.0f - 1.5f * f * f + 3.0f * f - 1.83333f);
}

float entropy_score(const uint8_t* filtered, size_t n, unsigned type) {
    uint32_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[filtered[i]];
    ++counts[type & 255];
    const float total = static_cast<float>(n + 1);
    float score = 0.0f;
    for (uint32_t c : counts) {
        // An absent value must be skipped: 1 / p would be infinite, and the scaling loop would
        // never end.
        if (c == 0) continue;
        const float p = static_cast<float>(c) / total;
        score += p * approximate_log2(1.0f / p);
    }
    return score;
}

}  // namespace tolvar
