// Splits a master block into DEFLATE blocks where a new Huffman code pays
// for its header, judged on a quick greedy parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar::deflate {

// Ends (exclusive) of the blocks of data[begin, end), in order; the last is
// `end`. `size` is the size of the whole input that `data` holds.
std::vector<size_t> split_master_block(const uint8_t* data, size_t size, size_t begin, size_t end);

}  // namespace tolvar::deflate
