#include "core/codec/checksums.h"

#include <libdeflate.h>

namespace tolvar {

// libdeflate's checksums are vectorised and give the same values as zlib's.
uint32_t crc32_of(const uint8_t* data, size_t size) {
    return libdeflate_crc32(0, data, size);
}

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size) {
    return libdeflate_adler32(adler, data, size);
}

}  // namespace tolvar
