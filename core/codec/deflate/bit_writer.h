// The output of the compressors: bits appended least-significant first, the
// order DEFLATE streams use, and the finished stream handed to the caller
// in a malloc'ed buffer as the compressor contract asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/deflate_backends.h"

namespace tolvar::deflate {

// Status of an allocation failure, as the contract names it.
inline constexpr unsigned out_of_memory = deflate_out_of_memory;

class BitWriter {
public:
    // Writes the low `count` bits of `value` (count <= 32).
    void write_bits(uint32_t value, int count) {
        acc_ |= uint64_t(value) << fill_;
        fill_ += count;
        while (fill_ >= 8) {
            bytes_.push_back(uint8_t(acc_));
            acc_ >>= 8;
            fill_ -= 8;
        }
    }
    // Pads with zero bits up to the next byte boundary.
    void align_to_byte() {
        if (fill_ > 0) write_bits(0, 8 - fill_);
    }
    void write_aligned_bytes(const uint8_t* data, size_t size) {
        bytes_.insert(bytes_.end(), data, data + size);
    }
    // Bits already used in the last, partly filled byte (0..7).
    int bit_offset() const { return fill_; }
    uint64_t bit_count() const { return uint64_t(bytes_.size()) * 8 + uint64_t(fill_); }
    // Pads the last byte and hands over the bytes.
    std::vector<uint8_t> finish() {
        align_to_byte();
        return std::move(bytes_);
    }
    void reserve(size_t bytes) { bytes_.reserve(bytes); }

private:
    std::vector<uint8_t> bytes_;
    uint64_t acc_ = 0;
    int fill_ = 0;
};

// Copies `bytes` into a new malloc'ed buffer; 0 or out_of_memory.
unsigned copy_to_malloc(const std::vector<uint8_t>& bytes, unsigned char** out, size_t* out_size);

}  // namespace tolvar::deflate
