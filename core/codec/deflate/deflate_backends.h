// The DEFLATE back ends that the PNG encoder can call through its
// compressor contract (see encoder_settings.h). Both read their parameters
// from the trial's own settings, never from shared state.
#pragma once

#include <cstddef>

#include "core/codec/encoder_settings.h"

namespace tolvar {

// The fast compressor numbered settings->compressor.fast_level (unlisted
// numbers act as number 0); number 77 writes literals only.
unsigned fast_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                      const EncoderSettings* settings);

// The iterated optimal-parsing compressor with settings->compressor's
// preset code, iteration count, thread count and exact-size flag.
unsigned optimal_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                         const EncoderSettings* settings);

}  // namespace tolvar
