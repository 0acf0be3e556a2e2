// Reading and writing whole files (the PNG pipeline's and the preview
// writer's only file access).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar {

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> read_whole_file(const std::string& path);

// The first `count` bytes of a regular file (fewer when it is shorter),
// or an empty vector when it cannot be read: enough to judge a header
// without reading a file that may be gigabytes long.
std::vector<uint8_t> read_file_head(const std::string& path, size_t count);

// Creates or truncates the file and writes the bytes; failures are silent
// (used for scratch and preview files only).
void write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tolvar
