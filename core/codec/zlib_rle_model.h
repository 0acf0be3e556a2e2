// The exact output size of zlib's deflate with the run-length strategy
// (Z_RLE), computed without running zlib. Filter trials measure thousands of
// candidate rows this way; zlib itself pays, for each one, a copy or a reset
// of its whole state (hundreds of KiB at memory level 9) and the writing of
// every symbol its pending block holds.
//
// The model follows what zlib 1.2 does with that strategy: runs of the
// previous byte of 3 to 258 bytes become distance-1 matches (a position is
// only parsed once more than 258 bytes, or the end of a finishing stream,
// lie ahead of it); a block ends after 2^(memory level + 6) - 1 symbols and
// is stored, fixed or dynamic by zlib's own tree construction and rules; a
// block whose start the window has slid past cannot be stored, so the
// window's slides are followed too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvar {

class ZlibRleModel {
public:
    // A raw stream with `window_bits` and memory level `mem_level`.
    ZlibRleModel(int window_bits, int mem_level);

    // Sets aside memory for candidates of up to `candidate_bytes`, so that
    // neither feeding rows nor measuring them allocates. May throw
    // std::bad_alloc.
    void reserve(size_t candidate_bytes);
    // Feeds bytes without flushing. May throw std::bad_alloc beyond the
    // reserved sizes.
    void append(const uint8_t* data, size_t n);
    // The stream's total output if `first` (n1 bytes) then `second` (n2
    // bytes) were fed and the stream finished; the model is left as it was.
    size_t finished_size(const uint8_t* first, size_t n1, const uint8_t* second, size_t n2) const;

private:
    static constexpr int lit_len_codes = 286;
    static constexpr int dist_codes = 30;
    struct Block {
        std::array<uint32_t, lit_len_codes> lit_len{};
        std::array<uint32_t, dist_codes> dist{};
        size_t symbols = 0;
    };
    // Positions count bytes from the start of the stream.
    struct Parse {
        Block block;
        uint64_t bits = 0;       // output of the finished blocks, in bits
        size_t pos = 0;          // next byte to parse
        size_t block_start = 0;  // first byte of the open block
        size_t window_base = 0;  // the byte at the start of zlib's window
        size_t read_end = 0;     // bytes zlib has taken into its window
    };

    // Parses what `input_end` bytes allow; `bytes` holds the stream from
    // `origin` on. Finishing parses to the end.
    void parse(Parse* state, const uint8_t* bytes, size_t origin, size_t input_end, bool finish) const;
    void fill_window(Parse* state, size_t input_end) const;
    void end_block(Parse* state) const;

    size_t window_;
    size_t block_symbols_;
    std::vector<uint8_t> tail_;  // the stream from origin_ to its end
    size_t origin_ = 0;          // kept: the byte before the first unparsed one
    Parse state_;
    mutable std::vector<uint8_t> scratch_;  // the tail and a candidate
};

}  // namespace tolvar
