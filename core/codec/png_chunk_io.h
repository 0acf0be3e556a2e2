// The framing of a PNG file: its signature, and its chunks (length, type,
// data, CRC-32 over type and data), walked or written. Every reader of chunk
// frames in the engine walks them with PngChunkWalk and applies its own
// policy to what the walk meets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/codec/byte_order.h"

namespace tolvar {

inline constexpr uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
inline constexpr size_t png_signature_size = sizeof png_signature;

// No whole PNG file (signature, IHDR, IDAT and IEND) is shorter than this:
// a result below it is a failed encoding and never replaces a file.
inline constexpr size_t min_png_file_size = 38;

// Longest chunk data the PNG format allows.
constexpr size_t max_chunk_data = 0x7fffffff;
// Length, type and CRC around the data of every chunk.
constexpr size_t chunk_frame_bytes = 12;

inline bool is_ascii_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One chunk frame met by a walk. Only its length and type are known to lie
// inside the buffer; `fits()` says whether its data and CRC do too. The
// length is the raw field: a value with the top bit set is the file's fault.
struct PngChunk {
    size_t offset = 0;     // of the length field
    size_t remaining = 0;  // bytes from `offset` to the end of the buffer
    uint32_t length = 0;
    const uint8_t* type = nullptr;  // four bytes
    const uint8_t* data = nullptr;  // `length` bytes when fits()

    bool fits() const { return remaining >= chunk_frame_bytes && length <= remaining - chunk_frame_bytes; }
    bool length_valid() const { return length <= max_chunk_data; }
    // A chunk type is four ASCII letters; anything else is a damaged file.
    bool type_valid() const {
        return is_ascii_letter(type[0]) && is_ascii_letter(type[1]) && is_ascii_letter(type[2]) &&
               is_ascii_letter(type[3]);
    }
    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
    std::string_view type_name() const { return {reinterpret_cast<const char*>(type), 4}; }
    size_t frame_end() const { return offset + chunk_frame_bytes + length; }  // valid when fits()
    uint32_t stored_crc() const { return read_be32(data + length); }          // valid when fits()
};

// Steps from chunk to chunk, starting after the signature (or at `start`).
// A step needs the 8 bytes of length and type; the walk ends when they are
// not there or when a frame's length points past the end of the buffer.
// Callers decide what a short, overlong or badly typed frame means.
class PngChunkWalk {
public:
    PngChunkWalk(const uint8_t* data, size_t size, size_t start = png_signature_size)
        : data_(data), size_(size), next_(start) {}
    explicit PngChunkWalk(const std::vector<uint8_t>& file, size_t start = png_signature_size)
        : PngChunkWalk(file.data(), file.size(), start) {}

    bool next(PngChunk* chunk) {
        if (next_ > size_ || size_ - next_ < 8) return false;
        const uint8_t* frame = data_ + next_;
        chunk->offset = next_;
        chunk->remaining = size_ - next_;
        chunk->length = read_be32(frame);
        chunk->type = frame + 4;
        chunk->data = frame + 8;
        // No overflow: size_t holds any 32-bit length plus a buffer offset.
        next_ = next_ + chunk_frame_bytes + chunk->length;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t next_;
};

// `size` must not exceed max_chunk_data.
void append_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size);

}  // namespace tolvar
