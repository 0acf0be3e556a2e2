// Whole-file reads for the JPEG road.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tolvar {

// Reads the whole file (at most jpeg_limits().max_file_bytes).
bool read_jpeg_file(const std::filesystem::path& path, std::vector<uint8_t>* out);

// Reads exactly `size` bytes from the start of the file; false when the
// file is shorter or cannot be read.
bool read_jpeg_file_prefix(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>* out);

}  // namespace tolvar
