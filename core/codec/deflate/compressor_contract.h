// The contract between the PNG encoder and an exchangeable DEFLATE
// compressor: the parameters one trial gives it, the call, and the status
// it returns. The encoder's settings carry these, so
// the compressors depend on nothing above them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

// Parameters of the compressor chosen for one trial. They travel inside the
// trial's own settings so that no two trials (or files) share them.
struct CompressorParams {
    uint8_t fast_level = 0;          // compressor number of the fast compressor
    uint8_t optimal_level = 5;       // preset code of the optimal compressor
    uint8_t optimal_iterations = 1;  // iteration count of the optimal compressor
    uint8_t optimal_threads = 1;     // threads the optimal compressor may use
};

// A compressor allocates *out with malloc, writes one complete raw DEFLATE
// stream (no zlib header, last block flagged final) and returns 0. The caller
// frees *out with free(). `params` may be null: the defaults apply.
using DeflateCallback = unsigned (*)(unsigned char** out, size_t* out_size, const unsigned char* in,
                                     size_t in_size, const CompressorParams* params);

// Status of an allocation failure. The PNG codec passes a compressor's
// status on as its own, so the value is the codec's out-of-memory code.
inline constexpr unsigned deflate_out_of_memory = 83;

}  // namespace tolvar
