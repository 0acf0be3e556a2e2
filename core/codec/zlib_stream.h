// The zlib stream of a PNG's image data: wrapping filtered scanlines in it
// for an IDAT chunk, and inflating it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/codec/deflate/malloc_bytes.h"
#include "core/codec/encoder_settings.h"

namespace tolvar {

// Appends header 0x78 0xDA, the DEFLATE data and the Adler-32 of `data`.
// With block_type 0 the DEFLATE data is stored blocks written here;
// otherwise settings.deflate_callback produces it and its non-zero result is
// returned. Returns 0 on success.
unsigned build_zlib_stream(std::vector<uint8_t>& out, const uint8_t* data, size_t size,
                           const EncoderSettings& settings);

struct InflateOutput {
    MallocBytes data;  // the first min(size, expected_size) bytes of the output
    size_t size = 0;   // the full inflated size, which may exceed expected_size
};

// The most bytes `in_size` bytes of zlib data can inflate to.
size_t inflate_output_bound(size_t in_size);

// As inflate_zlib_stream, but into the caller's buffer `dest` of
// `expected_size` bytes, which must not exceed inflate_output_bound(in_size).
// *out_size receives the full inflated size (bytes past expected_size are
// only counted).
unsigned inflate_zlib_stream_into(const uint8_t* in, size_t in_size, uint8_t* dest, size_t expected_size,
                                  bool skip_adler, size_t* out_size);

// Checks the two zlib header bytes, inflates the rest as raw DEFLATE and,
// unless skip_adler, compares the Adler-32 of the output with the last four
// input bytes. At most expected_size bytes are kept; any excess is only
// counted (and checksummed) so that the caller can report the wrong size.
// Returns 0 or one of the codes 24, 25, 26, 53, 58, 83, 95.
unsigned inflate_zlib_stream(const uint8_t* in, size_t in_size, size_t expected_size, bool skip_adler,
                             InflateOutput* out);

}  // namespace tolvar
