// Reads the filtered scanlines (the inflated IDAT payload) of a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tolvar::bench {

// False when the file is not a PNG or its image data does not inflate.
bool read_png_scanlines(const std::filesystem::path& path, std::vector<uint8_t>* scanlines);

}  // namespace tolvar::bench
