// Big-endian field access for PNG and zlib structures.
#pragma once

#include <cstdint>

namespace tolvar {

// Each byte is widened to unsigned before shifting; a plain uint8_t promotes to signed int, where
// a top byte of 0x80 or more would reach the sign bit.
inline uint32_t read_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline unsigned read_be16(const uint8_t* p) {
    return (unsigned{p[0]} << 8) | unsigned{p[1]};
}

inline void write_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace tolvar
