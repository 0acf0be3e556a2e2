// The DEFLATE room (core/codec/deflate) owns DEFLATE encoding: the fast
// compressor (library levels and our literals-only coder), the optimal
// compressor (block splitting, LZ77 match finding, iterated optimal parsing,
// Huffman codes, block output) and the contract through which the PNG
// encoder calls them. It uses nothing of the engine: no codec, job or
// platform header, only the C++ library, zlib and libdeflate.
//
// This header is that contract and the two back ends. A compressor
// allocates *out with malloc, writes one complete raw DEFLATE stream (no
// zlib header, last block flagged final) and returns 0; the caller frees
// *out with free(). Both read their parameters from the trial's own
// CompressorParams, never from shared state; null means the defaults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Parameters of the compressor chosen for one trial. They travel inside the
// trial's own settings so that no two trials (or files) share them.
struct CompressorParams {
    uint8_t fast_level = 0;          // the FastCompressor of the fast compressor, by number
    uint8_t optimal_level = 5;       // preset code of the optimal compressor
    uint8_t optimal_iterations = 1;  // iteration count of the optimal compressor
    uint8_t optimal_threads = 1;     // threads the optimal compressor may use
};

using DeflateCallback = unsigned (*)(unsigned char** out, size_t* out_size, const unsigned char* in,
                                     size_t in_size, const CompressorParams* params);

// Status of an allocation failure. The PNG codec passes a compressor's
// status on as its own, so the value is the codec's out-of-memory code.
inline constexpr unsigned deflate_out_of_memory = 83;

// The fast compressor numbered params->fast_level (unlisted numbers act as
// number 0); the literals-only number writes literals only.
unsigned fast_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                      const CompressorParams* params);

// The iterated optimal-parsing compressor with the preset code, iteration
// count and thread count of `params`.
unsigned optimal_deflate(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                         const CompressorParams* params);

}  // namespace tolvar
