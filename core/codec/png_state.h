// The PNG codec room (core/codec) owns reading and writing PNG files: chunk
// framing and rules, the header, inflating and unfiltering the image data,
// colour-mode conversion, the encoder's colour, palette-order and row-filter
// choices, and the zlib stream around the DEFLATE data (png_decode.h,
// png_encode.h). It uses the DEFLATE room below it (core/codec/deflate) and
// platform's file handles for whole-file reads, and nothing of the job
// record: its results are its own status codes (codec_status.h).
//
// This header is the codec's settings-and-result record. One lives on the
// caller's stack per use; it owns its palettes and chunk buffers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/codec/color_mode.h"
#include "core/codec/encoder_settings.h"

namespace tolvar {

struct DecoderSettings {
    uint32_t skip_adler_check = 0;
    uint32_t skip_crc_check = 0;
    uint32_t convert_to_raw = 1;       // convert decoded pixels to raw_mode
    uint32_t keep_unknown_chunks = 0;  // keep unknown ancillary chunks instead of skipping them
};

// Where an unknown chunk stood in the file.
enum UnknownChunkPosition : unsigned {
    unknown_before_palette = 0,
    unknown_before_image_data = 1,
    unknown_after_image_data = 2,
    unknown_chunk_position_count = 3,
};

struct PngInfo {
    unsigned compression_method = 0;
    unsigned filter_method = 0;
    unsigned interlace_method = 0;  // 0 none, 1 Adam7
    ColorMode color;
    // Whole unknown chunks (length, type, data, CRC) by position.
    std::array<std::vector<uint8_t>, unknown_chunk_position_count> unknown_chunks;
    // Set by the encoder: the output mode it chose, and that mode's color type.
    ColorMode encoded_color;
    unsigned encoded_color_type = 6;

    // Before each inspection or decode: the color back to RGBA 8 bits without
    // palette or key, the unknown chunks dropped. The header fields are
    // overwritten by the header read; the encoder's results stay.
    void reset();
};

class State {
public:
    State() = default;
    State(const State&) = default;
    State& operator=(const State&) = default;
    virtual ~State();

    DecoderSettings decoder;
    EncoderSettings settings;
    ColorMode raw_mode;  // mode of the pixels handed in and out; 8-bit RGBA
    PngInfo png_info;
    unsigned status = 1;  // code of the last decode or encode
};

}  // namespace tolvar
