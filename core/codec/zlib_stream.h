// Wrapping filtered scanlines in the zlib stream of an IDAT chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/encoder_settings.h"

namespace tolvar {

// Appends header 0x78 0xDA, the DEFLATE data and the Adler-32 of `data`.
// With block_type 0 the DEFLATE data is stored blocks written here;
// otherwise settings.deflate_callback produces it and its non-zero result is
// returned. Returns 0 on success.
unsigned build_zlib_stream(std::vector<uint8_t>& out, const uint8_t* data, size_t size,
                           const EncoderSettings& settings);

// Code for a compressed block type that needs a compressor when none is set.
constexpr unsigned no_compressor = 61;

}  // namespace tolvar
