// Hands a finished stream to a caller that expects a malloc'ed buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/job/status_codes.h"

namespace tolvar::deflate {

// Status of an allocation failure, shared with the PNG codec's codes.
inline constexpr unsigned out_of_memory = codec_status::out_of_memory;

// Copies `bytes` into a new malloc'ed buffer; 0 or out_of_memory.
unsigned copy_to_malloc(const std::vector<uint8_t>& bytes, unsigned char** out, size_t* out_size);

}  // namespace tolvar::deflate
