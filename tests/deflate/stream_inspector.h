// An independent, deliberately simple DEFLATE decoder for tests: it inflates
// a raw stream and records what the stream is made of (block types, numbers
// of literals and matches), which zlib does not tell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar::test {

struct StreamFacts {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> output;
    std::vector<int> block_types;  // 0 stored, 1 fixed, 2 dynamic
    std::vector<bool> block_final;
    uint64_t literals = 0;
    uint64_t matches = 0;
    size_t max_distance = 0;  // farthest distance of any match
    size_t bytes_read = 0;    // whole bytes consumed, the last partial byte included
};

StreamFacts inspect_deflate(const std::vector<uint8_t>& stream);

// Raw inflate with zlib; false when zlib reports an error or the stream does
// not end exactly at the end of the buffer.
bool zlib_inflate(const std::vector<uint8_t>& stream, std::vector<uint8_t>* out);

}  // namespace tolvar::test
