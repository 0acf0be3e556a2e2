/*
 * Appends one PNG chunk to a byte vector, taking the CRC from the type and data bytes already
 * written there.
 */
#include "core/codec/png_chunk_io.h"

#include "core/codec/byte_order.h"
#include "core/codec/checksums.h"

namespace tolvar {

void append_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    // Kept as an index because growing `out` can move its storage.
    const size_t start = out.size();
    out.resize(start + 8);
    write_be32(&out[start], static_cast<uint32_t>(size));
    for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<uint8_t>(type[i]);
    if (size) out.insert(out.end(), data, data + size);
    const uint32_t crc = crc32_of(&out[start + 4], size + 4);
    out.resize(out.size() + 4);
    write_be32(&out[out.size() - 4], crc);
}

}  // namespace tolvar
