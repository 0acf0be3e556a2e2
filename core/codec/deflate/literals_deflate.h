// Compressor number 77: Huffman coding of literals only, no matches. Useful
// for images whose filtered rows hold hardly any repeats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/deflate/bit_writer.h"

namespace tolvar::deflate {

// Writes `size` bytes as a complete stream of literal-only blocks.
void literals_deflate(const uint8_t* in, size_t size, BitWriter* writer);

}  // namespace tolvar::deflate
