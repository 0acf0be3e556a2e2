// The DEFLATE back ends that the PNG encoder can call through the
// compressor contract (see compressor_contract.h). Both read their parameters
// from the trial's own settings, never from shared state.
#pragma once

#include <cstddef>

#include "core/codec/deflate/compressor_contract.h"

namespace tolvar {

// The fast compressor numbered params->fast_level (unlisted
// numbers act as number 0); number 77 writes literals only.
unsigned fast_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                      const CompressorParams* params);

// The iterated optimal-parsing compressor with the preset code, iteration count, thread count and exact-size
// flag.
unsigned optimal_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                         const CompressorParams* params);

}  // namespace tolvar
