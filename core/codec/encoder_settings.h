// The encoder half of the PNG codec's settings, and the contract of the
// exchangeable DEFLATE compressor that the encoder calls. Kept apart from the
// rest of the codec so that the DEFLATE back ends depend on nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar {

struct EncoderSettings;

// A compressor allocates *out with malloc, writes one complete raw DEFLATE
// stream (no zlib header, last block flagged final) and returns 0. The caller
// frees *out with free().
using DeflateCallback = unsigned (*)(unsigned char** out, size_t* out_size, const unsigned char* in,
                                     size_t in_size, const EncoderSettings* settings);

// Parameters of the compressor chosen for one trial. They travel inside the
// trial's own settings so that no two trials (or files) share them.
struct CompressorParams {
    uint8_t fast_level = 0;          // compressor number of the fast compressor
    uint8_t optimal_level = 5;       // preset code of the optimal compressor
    uint8_t optimal_iterations = 1;  // iteration count of the optimal compressor
    uint8_t optimal_threads = 1;     // threads the optimal compressor may use
    uint8_t exact_size = 0;          // the image has exactly 14,999,105 pixels
};

struct EncoderSettings {
    uint32_t block_type = 2;  // 0 writes stored blocks, anything else calls deflate_callback
    uint32_t min_match = 3;
    uint32_t nice_match = 128;
    uint32_t lazy_matching = 1;
    DeflateCallback deflate_callback = nullptr;
    const void* custom_context = nullptr;
    uint32_t auto_color = 1;
    uint32_t clean_transparent = 1;
    uint32_t filter_strategy = 8;
    const uint8_t* predefined_filters = nullptr;  // one filter type per row, when set
    uint32_t force_palette = 0;
    uint32_t add_id = 1;
    CompressorParams compressor;
};

}  // namespace tolvar
