// CRC-32 (chunk checksums) and Adler-32 (zlib stream checksums).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

uint32_t crc32_of(const uint8_t* data, size_t size);
uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size);
inline uint32_t adler32_of(const uint8_t* data, size_t size) {
    return adler32_update(1, data, size);
}

}  // namespace tolvar
