// Overflow-checked size arithmetic for values read from files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Each returns false (leaving *out unspecified) when the result does not fit.
inline bool checked_mul(size_t a, size_t b, size_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}
inline bool checked_add(size_t a, size_t b, size_t* out) {
    return !__builtin_add_overflow(a, b, out);
}

// Bytes of one row of `width` pixels at `bpp` bits per pixel, rounded up to
// whole bytes.
inline bool row_bytes(uint64_t width, unsigned bpp, size_t* out) {
    size_t bits;
    if (!checked_mul(static_cast<size_t>(width), bpp, &bits)) return false;
    *out = bits / 8 + (bits % 8 != 0);
    return true;
}

}  // namespace tolvar
