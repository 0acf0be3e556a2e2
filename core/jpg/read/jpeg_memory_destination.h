// A compressor destination that collects the output in a byte vector.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

struct JpegMemoryDestination {
    jpeg_destination_mgr manager;  // first member: the library sees a jpeg_destination_mgr*
    std::vector<uint8_t>* out = nullptr;
};

// Points the compressor at `dest`, which writes into `out` (cleared first).
// `dest` and `out` must outlive the compression. On finish, `out` holds
// exactly the bytes written.
void use_memory_destination(j_compress_ptr codec, JpegMemoryDestination* dest, std::vector<uint8_t>* out);

}  // namespace tolvar
