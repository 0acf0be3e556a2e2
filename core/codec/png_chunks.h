// Writing PNG chunks: length, type, data and CRC-32 over type and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar {

// Longest chunk data the PNG format allows.
constexpr size_t kMaxChunkData = 0x7fffffff;

// `size` must not exceed kMaxChunkData.
void append_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size);

}  // namespace tolvar
