/*
 * Validates the first 33 bytes of a PNG and copies the IHDR fields into State. The fields are
 * stored before they are judged, so a rejected header can still leave its size and modes behind.
 * Decoding and reading filter types both start with this step and take the image's size and colour
 * mode from it.
 */
#include "core/codec/png_header.h"

#include <cstring>

#include "core/codec/byte_order.h"
#include "core/codec/checksums.h"
#include "core/codec/codec_status.h"
#include "core/codec/png_chunk_io.h"

namespace tolvar {

namespace {

constexpr uint32_t ihdr_data_length = 13;

unsigned check_header(unsigned* width, unsigned* height, State& state, const uint8_t* data, size_t size) {
    using namespace codec_status;
    if (!data || size == 0) return empty_input;
    // Covers the fixed offsets read below, the last being the CRC at bytes 29 to 32. Input this
    // short leaves png_info as it was.
    if (size < header_end) return too_short;
    state.png_info.reset();
    if (std::memcmp(data, png_signature, sizeof png_signature) != 0) return bad_signature;
    if (read_be32(data + 8) != ihdr_data_length) return ihdr_length_wrong;
    if (std::memcmp(data + 12, "IHDR", 4) != 0) return first_chunk_not_ihdr;

    const uint32_t w = read_be32(data + 16);
    const uint32_t h = read_be32(data + 20);
    if (width) *width = w;
    if (height) *height = h;
    PngInfo& info = state.png_info;
    info.color.bit_depth = data[24];
    info.color.color_type = data[25];
    info.compression_method = data[26];
    info.filter_method = data[27];
    info.interlace_method = data[28];

    if (w == 0 || h == 0) return zero_dimension;
    // The CRC spans type and data, 4 + 13 = 17 bytes from offset 12, but not the length field.
    if (!state.decoder.skip_crc_check && crc32_of(data + 12, 4 + ihdr_data_length) != read_be32(data + 29))
        return crc_mismatch;
    if (info.compression_method != 0) return bad_compression_method;
    if (info.filter_method != 0) return bad_filter_method;
    if (info.interlace_method > 1) return bad_interlace_method;
    return check_color_pair(info.color.color_type, info.color.bit_depth);
}

}  // namespace

unsigned inspect_png_header(unsigned* width, unsigned* height, State& state, const uint8_t* data,
                            size_t size) {
    state.status = check_header(width, height, state, data, size);
    return state.status;
}

}  // namespace tolvar
