// The encoder half of the PNG codec's settings. The DEFLATE compressor it
// calls is exchangeable; its contract lives with the compressors
// (core/codec/deflate/deflate_backends.h), which depend on nothing else.
#pragma once

#include <cstdint>

#include "core/codec/deflate/deflate_backends.h"

namespace tolvar {

// How the encoder chooses the filter type of each row. The settings and
// the job record hold the value as a number; numbers above the last value
// are refused.
enum class FilterStrategy : uint8_t {
    none = 0,  // none to paeth: that filter type on every row
    sub = 1,
    up = 2,
    average = 3,
    paeth = 4,
    rows_deflated_alone = 5,  // each candidate row compressed alone, zlib level 9, filtered strategy
    predefined = 6,           // settings.predefined_filters, one type per row
    min_sum = 7,              // minimum sum of absolute values
    min_entropy = 8,
    rows_rle_alone = 9,             // each candidate alone, level 1, run-length strategy
    rows_in_deflate_stream = 10,    // candidates measured inside one running stream, level 9 filtered
    rows_in_rle_stream = 11,        // the same, level 1 run-length
    rows_in_rle_stream_short = 12,  // the same with a short search
    rows_rle_alone_short = 13,      // each candidate alone, level 1, run-length, short search
};
constexpr FilterStrategy last_filter_strategy = FilterStrategy::rows_rle_alone_short;

// The number the settings hold for `strategy`.
constexpr uint32_t filter_strategy_number(FilterStrategy strategy) {
    return static_cast<uint32_t>(strategy);
}

struct EncoderSettings {
    uint32_t block_type = 2;  // 0 writes stored blocks, anything else calls deflate_callback
    DeflateCallback deflate_callback = nullptr;
    uint32_t auto_color = 1;
    uint32_t clean_transparent = 1;
    uint32_t filter_strategy = filter_strategy_number(FilterStrategy::min_entropy);  // a FilterStrategy
    const uint8_t* predefined_filters = nullptr;  // one filter type per row, when set
    CompressorParams compressor;
};

}  // namespace tolvar
