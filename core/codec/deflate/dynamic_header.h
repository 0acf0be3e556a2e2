// The code-length part of a dynamic Huffman block: the Huffman code lengths
// of both alphabets, run-length coded with symbols 16, 17 and 18 and
// themselves Huffman coded.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codec/deflate/bit_writer.h"
#include "core/codec/deflate/lz77_symbols.h"

namespace tolvar::deflate {

struct DynamicCode {
    uint8_t litlen_lengths[num_lit_len_symbols] = {};
    uint8_t dist_lengths[num_dist_symbols] = {};
    // Run-length coded lengths: symbol 0..18 and the value of its extra bits.
    std::vector<uint8_t> rle_symbols;
    std::vector<uint8_t> rle_extra;
    uint8_t code_length_lengths[19] = {};
    int hlit = 257;            // litlen lengths sent
    int hdist = 1;             // dist lengths sent
    int hclen = 4;             // code-length-code lengths sent
    uint64_t header_bits = 0;  // everything after the 3 block-header bits, before the data
};

// Chooses the run-length coding of the given code lengths that costs the
// fewest header bits and fills the rest of `code` accordingly.
void plan_dynamic_header(DynamicCode* code);
void write_dynamic_header(const DynamicCode& code, BitWriter* writer);

}  // namespace tolvar::deflate
