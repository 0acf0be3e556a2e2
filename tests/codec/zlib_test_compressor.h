// A compressor for the encoder tests that uses stock zlib (raw DEFLATE,
// level 6), so that the codec can be tested apart from its own back ends.
#pragma once

#include <cstddef>

#include "core/codec/deflate/deflate_backends.h"

namespace tolvar::test {

unsigned zlib_test_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                           const CompressorParams* params);

// A compressor that always fails with code 123.
unsigned failing_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                         const CompressorParams* params);

}  // namespace tolvar::test
