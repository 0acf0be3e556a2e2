// Inputs that stress DEFLATE compressors in different ways, generated from
// fixed seeds so that every run sees the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar::test {

struct SampleInput {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);
std::vector<uint8_t> text_bytes(size_t size, uint32_t seed);
// Rows of a synthetic RGBA image, each led by its filter type byte and
// filtered like a PNG encoder would.
std::vector<uint8_t> filtered_scanlines(size_t width, size_t height, uint32_t seed);
// A mix of text, runs, noise and repeats, cut or padded to `size` bytes.
std::vector<uint8_t> mixed_bytes(size_t size, uint32_t seed);

// The small and medium cases every compressor must get right.
std::vector<SampleInput> sample_inputs();

}  // namespace tolvar::test
