// The decoder's source of bytes: a file held in memory, handed over in
// small portions. libjpeg-turbo decodes with its fast Huffman path only
// while a large portion is buffered, and that path reads an invalid code
// as zero without a word and lets stray bytes before a marker go unseen;
// in small portions every code goes through the checked path, so damaged
// entropy data raises its warning wherever it lies in the file.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpg/read/jpeglib_include.h"

namespace tolvar {

// Sets `bytes` (which must outlive the decode) as the codec's source, in
// place of jpeg_mem_src. Past the end the source gives an end marker and a
// JWRN_JPEG_EOF warning, as the library's own sources do. Allocates from
// the codec's permanent pool: call it inside a guarded step.
void use_checked_jpeg_source(j_decompress_ptr codec, const std::vector<uint8_t>& bytes);

}  // namespace tolvar
