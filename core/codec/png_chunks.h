// Writing PNG chunks: length, type, data and CRC-32 over type and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar {

// Longest chunk data the PNG format allows.
constexpr size_t max_chunk_data = 0x7fffffff;

// `size` must not exceed max_chunk_data.
void append_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size);

}  // namespace tolvar
