// Writes one DEFLATE block from its LZ77 symbols as a stored, fixed or
// dynamic Huffman block, whichever is smallest at the current bit position.
// Every compressor of our own (literals-only, optimal) writes through here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/deflate/bit_writer.h"
#include "core/codec/deflate/dynamic_header.h"
#include "core/codec/deflate/lz77_symbols.h"

namespace tolvar::deflate {

enum class BlockType { stored = 0, fixed = 1, dynamic = 2 };

// Builds the dynamic code for the histogram; returns the exact block size in
// bits, the 3 block-header bits included. `quick` skips the search over
// count smoothings (a few percent larger headers, several times faster).
uint64_t plan_dynamic_block(const SymbolHistogram& histogram, DynamicCode* code, bool quick);
uint64_t dynamic_block_bits(const SymbolHistogram& histogram);
uint64_t quick_dynamic_block_bits(const SymbolHistogram& histogram);
uint64_t fixed_block_bits(const SymbolHistogram& histogram);
// Size of `bytes` raw bytes as stored blocks when the writer is `bit_offset`
// bits into a byte.
uint64_t stored_block_bits(size_t bytes, int bit_offset);

// Writes the symbols (which must stand for exactly raw[0..raw_size)) as one
// block of the cheapest type; stored blocks of more than 65,535 bytes are
// split as the format requires. Returns the type written.
BlockType write_block(BitWriter* writer, const Lz77Symbol* symbols, size_t count, const uint8_t* raw,
                      size_t raw_size, bool final);

// The same choice without writing.
BlockType cheapest_block_type(const SymbolHistogram& histogram, size_t raw_size, int bit_offset,
                              uint64_t* bits);

// One stored final block holding `size` bytes (used for tiny inputs).
void write_stored_blocks(BitWriter* writer, const uint8_t* raw, size_t size, bool final);

}  // namespace tolvar::deflate
