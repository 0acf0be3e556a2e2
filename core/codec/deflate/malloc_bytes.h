// A byte buffer from the C allocator, released by free(). Used where a
// buffer is filled completely before it is read, so zeroing it first (as
// std::vector does) would only cost time, and for buffers exchanged with the
// DEFLATE compressors, which use the C allocator.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tolvar {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using MallocBytes = std::unique_ptr<uint8_t[], FreeDeleter>;

// Null when the allocation fails; a request of 0 bytes gets 1 byte.
inline MallocBytes allocate_bytes(size_t size) {
    return MallocBytes(static_cast<uint8_t*>(std::malloc(size ? size : 1)));
}

}  // namespace tolvar
