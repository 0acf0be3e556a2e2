// Entropy coding and scan structure of a compressor by JPEG level.
#pragma once

#include <cstdint>

#include "core/jpg/jpeglib_include.h"

namespace tolvar {

// After the critical parameters were copied. Level 0: baseline with the
// standard Huffman tables; 1: baseline with optimized tables; 2: the
// library's simple progression with optimized tables; 3 and 4: optimized
// progressive coding whose scan script the scan search then chooses. No
// level writes a JFIF or Adobe segment of its own. May raise a library
// error: call inside a guarded step.
void apply_jpeg_level(j_compress_ptr compressor, uint8_t level);

}  // namespace tolvar
