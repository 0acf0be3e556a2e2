// Reading and writing whole files (the PNG pipeline's and the preview
// writer's only file access).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar {

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> read_whole_file(const std::string& path);

// Creates or truncates the file and writes the bytes; failures are silent
// (used for scratch and preview files only).
void write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tolvar
