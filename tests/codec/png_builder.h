// Building small PNG files chunk by chunk for the codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar::test {

using ByteVec = std::vector<uint8_t>;

ByteVec zlib_compress(const ByteVec& data);

struct Chunk {
    std::string type;
    ByteVec data;
};
// The chunks of a PNG file after the signature, in order.
std::vector<Chunk> parse_chunks(const ByteVec& png);
// Concatenated data of all chunks of a type.
ByteVec chunk_data(const ByteVec& png, const std::string& type);

// A valid 8-bit gray PNG of any size whose rows are all the same ramp,
// built row by row without holding the pixels: a few hundred kilobytes for
// 16000 x 16000.
ByteVec large_gray_png(uint32_t width, uint32_t height);

class PngBuilder {
public:
    PngBuilder();
    PngBuilder& ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                     uint8_t interlace = 0);
    // Any chunk; `bad_crc` flips the CRC. Length is taken from the data
    // unless `length_override` is given.
    PngBuilder& chunk(const std::string& type, const ByteVec& data, bool bad_crc = false);
    PngBuilder& raw(const ByteVec& bytes);
    PngBuilder& idat(const ByteVec& zlib_data) { return chunk("IDAT", zlib_data); }
    PngBuilder& iend() { return chunk("IEND", {}); }
    const ByteVec& bytes() const { return bytes_; }

private:
    ByteVec bytes_;
};

}  // namespace tolvar::test
