// 64-bit FNV-1a: a small, well-spread hash of a byte string, for
// checksums of our own records and lookups that compare in full after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

inline uint64_t fnv1a_64(const uint8_t* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

}  // namespace tolvar
