// The Paeth predictor of the PNG filter method 0.
#pragma once

#include <cstdint>

namespace tolvar {

inline uint8_t paeth_predictor(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int s = a + b - 2 * c;
    const int pc = s < 0 ? -s : s;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace tolvar
