#include "core/codec/deflate/bit_writer.h"

#include <cstdlib>
#include <cstring>

namespace tolvar::deflate {

unsigned copy_to_malloc(const std::vector<uint8_t>& bytes, unsigned char** out, size_t* out_size) {
    // malloc(0) may return null; one spare byte keeps the result usable.
    auto* buffer = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    if (buffer == nullptr) return out_of_memory;
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    *out = buffer;
    *out_size = bytes.size();
    return 0;
}

}  // namespace tolvar::deflate
