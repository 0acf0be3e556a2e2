#include "core/codec/png_decode.h"

#include <cstring>
#include <new>

#include "core/codec/adam7.h"
#include "core/codec/byte_order.h"
#include "core/codec/checked_math.h"
#include "core/codec/checksums.h"
#include "core/codec/convert_to_rgba.h"
#include "core/codec/malloc_bytes.h"
#include "core/codec/png_header.h"
#include "core/codec/scanline_unfilter.h"
#include "core/codec/zlib_inflate.h"
#include "core/job/status_codes.h"

namespace tolvar {

namespace {

using namespace codec_status;

bool is_type(const uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

bool is_ascii_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A chunk type is four ASCII letters; anything else is a damaged file.
bool is_valid_chunk_type(const uint8_t* type) {
    return is_ascii_letter(type[0]) && is_ascii_letter(type[1]) && is_ascii_letter(type[2]) &&
           is_ascii_letter(type[3]);
}

// Walks the chunks after IHDR up to IEND, collecting the image data, the
// palette, the transparency and (when asked) the unknown chunks.
unsigned read_chunks(State& state, const uint8_t* data, size_t size, std::vector<uint8_t>* idat) {
    PngInfo& info = state.png_info;
    ColorMode& color = info.color;
    unsigned position = unknown_before_palette;
    size_t pos = header_end;
    for (;;) {
        if (size - pos < 12) return chunk_frame_past_end;
        const uint32_t length = read_be32(data + pos);
        if (length & 0x80000000u) return chunk_length_top_bit;
        if (size - pos - 12 < length) return chunk_data_past_end;
        const uint8_t* type = data + pos + 4;
        const uint8_t* body = data + pos + 8;
        if (!is_valid_chunk_type(type)) return bad_chunk_type;
        const bool known =
            is_type(type, "IDAT") || is_type(type, "IEND") || is_type(type, "PLTE") || is_type(type, "tRNS");
        if (known && !state.decoder.skip_crc_check &&
            crc32_of(type, size_t{length} + 4) != read_be32(body + length))
            return crc_mismatch;

        if (is_type(type, "IDAT")) {
            // Without a palette every pixel's colour would be made up.
            if (color.color_type == 3 && color.palette_size == 0) return palette_missing;
            idat->insert(idat->end(), body, body + length);
            position = unknown_after_image_data;
        } else if (is_type(type, "IEND")) {
            return success;
        } else if (is_type(type, "PLTE")) {
            const size_t entries = length / 3;
            if (entries > max_palette_entries) return palette_too_large;
            color.clear_palette();
            for (size_t i = 0; i < entries; ++i)
                color.add_palette_entry(body[3 * i], body[3 * i + 1], body[3 * i + 2], 255);
            position = unknown_before_image_data;
        } else if (is_type(type, "tRNS")) {
            if (color.color_type == 3) {
                if (length > color.palette_size) return palette_too_large;
                for (size_t i = 0; i < length; ++i) color.palette[4 * i + 3] = body[i];
            } else if (color.color_type == 0) {
                if (length == 2) {
                    color.key_defined = 1;
                    color.key_r = color.key_g = color.key_b = read_be16(body);
                }
            } else if (color.color_type == 2) {
                if (length == 6) {
                    color.key_defined = 1;
                    color.key_r = read_be16(body);
                    color.key_g = read_be16(body + 2);
                    color.key_b = read_be16(body + 4);
                }
            } else {
                return transparency_with_alpha;
            }
        } else {
            if ((type[0] & 0x20) == 0) return unknown_critical_chunk;
            if (state.decoder.keep_unknown_chunks) {
                std::vector<uint8_t>& keep = info.unknown_chunks[position];
                size_t grown;
                if (!checked_add(keep.size(), size_t{length} + 12, &grown)) return unknown_chunk_overflow;
                keep.insert(keep.end(), data + pos, data + pos + 12 + length);
            }
        }
        pos += size_t{length} + 12;
    }
}

// Drops the bit padding at the end of each row of sub-byte images so that
// rows follow each other without gaps.
void pack_rows(uint8_t* out, const uint8_t* in, size_t row_bytes, unsigned width, unsigned height,
               unsigned bpp) {
    const size_t row_bits = size_t{width} * bpp;
    if (row_bits % 8 == 0) {
        std::memcpy(out, in, row_bytes * height);
        return;
    }
    std::memset(out, 0, (row_bits * height + 7) / 8);
    size_t out_bit = 0;
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* row = in + y * row_bytes;
        for (size_t b = 0; b < row_bits; ++b, ++out_bit)
            if ((row[b >> 3] >> (7 - (b & 7))) & 1)
                out[out_bit >> 3] |= static_cast<uint8_t>(0x80 >> (out_bit & 7));
    }
}

unsigned decode(std::vector<uint8_t>& out, unsigned* width, unsigned* height, State& state,
                const std::vector<uint8_t>& in) {
    unsigned w = 0, h = 0;
    if (const unsigned code = inspect_png_header(&w, &h, state, in.data(), in.size())) return code;
    if (width) *width = w;
    if (height) *height = h;
    if (uint64_t{w} * h > max_image_pixels) return image_too_large;

    std::vector<uint8_t> idat;
    if (const unsigned code = read_chunks(state, in.data(), in.size(), &idat)) return code;

    const ColorMode& mode = state.png_info.color;
    const unsigned bpp = bits_per_pixel(mode);
    const bool interlaced = state.png_info.interlace_method == 1;
    size_t rb = 0, expected = 0, padded = 0;
    Adam7Pass passes[adam7_pass_count];
    if (!row_bytes(w, bpp, &rb) || !checked_mul(rb, h, &padded)) return image_too_large;
    if (interlaced) {
        if (!adam7_passes(w, h, bpp, passes)) return image_too_large;
        for (const Adam7Pass& p : passes)
            if (!checked_add(expected, p.filtered_size, &expected)) return image_too_large;
    } else if (!checked_mul(h, rb + 1, &expected)) {
        return image_too_large;
    }

    const size_t byte_width = bpp >= 8 ? bpp / 8 : 1;
    const bool to_rgba8 = state.decoder.convert_to_raw && state.raw_mode == rgba8_mode();
    const size_t old_size = out.size();

    // The common case: a non-interlaced 8-bit RGBA file is inflated straight
    // into the caller's vector and unfiltered there, in place.
    if (to_rgba8 && !interlaced && mode == state.raw_mode && expected <= inflate_output_bound(idat.size())) {
        size_t total = 0, inflated = 0;
        if (!checked_add(old_size, expected, &total)) return image_too_large;
        try {
            out.resize(total);
        } catch (const std::bad_alloc&) {
            return out_of_memory;
        }
        uint8_t* dest = out.data() + old_size;
        unsigned code = inflate_zlib_stream_into(idat.data(), idat.size(), dest, expected,
                                                 state.decoder.skip_adler_check, &inflated);
        if (!code && inflated != expected) code = inflated_size_wrong;
        if (!code) code = unfilter_rows(dest, dest, rb, h, byte_width);
        out.resize(code ? old_size : old_size + padded);
        return code;
    }

    InflateOutput filtered;
    if (const unsigned code = inflate_zlib_stream(idat.data(), idat.size(), expected,
                                                  state.decoder.skip_adler_check, &filtered))
        return code;
    std::vector<uint8_t>().swap(idat);
    if (filtered.size != expected) return inflated_size_wrong;

    // Reconstructed rows, padded to whole bytes.
    MallocBytes raw;
    if (interlaced) {
        raw = allocate_bytes(padded);
        if (!raw) return out_of_memory;
        // Pass rows are padded to whole bytes each, so together they may need
        // more room than the full image.
        size_t pass_total = 0;
        for (const Adam7Pass& p : passes)
            if (!checked_add(pass_total, p.padded_size, &pass_total)) return image_too_large;
        MallocBytes pass_buffer = allocate_bytes(pass_total);
        if (!pass_buffer) return out_of_memory;
        const uint8_t* pass_rows[adam7_pass_count];
        size_t in_offset = 0, out_offset = 0;
        for (int i = 0; i < adam7_pass_count; ++i) {
            pass_rows[i] = pass_buffer.get() + out_offset;
            if (passes[i].filtered_size == 0) continue;
            if (const unsigned code =
                    unfilter_rows(pass_buffer.get() + out_offset, filtered.data.get() + in_offset,
                                  passes[i].row_bytes, passes[i].height, byte_width))
                return code;
            in_offset += passes[i].filtered_size;
            out_offset += passes[i].padded_size;
        }
        adam7_scatter(raw.get(), pass_rows, w, h, bpp);
        filtered.data.reset();
    } else {
        if (const unsigned code = unfilter_rows(filtered.data.get(), filtered.data.get(), rb, h, byte_width))
            return code;
        raw = std::move(filtered.data);
    }

    if (mode.color_type == 3 && !palette_indices_fit(raw.get(), rb, w, h, mode))
        return palette_index_past_end;
    if (!state.decoder.convert_to_raw || mode == state.raw_mode) {
        if (!state.decoder.convert_to_raw) state.raw_mode = mode;
        const size_t packed = (size_t{w} * bpp * h + 7) / 8;
        out.resize(old_size + packed);
        pack_rows(out.data() + old_size, raw.get(), rb, w, h, bpp);
        return success;
    }

    const ColorMode& target = state.raw_mode;
    const bool rgb8_target = target.color_type == 2 && target.bit_depth == 8;
    // Only 8-bit RGBA and 8-bit RGB are produced from another mode.
    if (!to_rgba8 && !rgb8_target) return unsupported_target;
    size_t pixel_bytes;
    if (!checked_mul(size_t{w} * h, 4, &pixel_bytes)) return image_too_large;
    if (to_rgba8) {
        out.resize(old_size + pixel_bytes);
        convert_rows_to_rgba8(out.data() + old_size, raw.get(), rb, w, h, mode);
        return success;
    }
    MallocBytes rgba = allocate_bytes(pixel_bytes);
    if (!rgba) return out_of_memory;
    convert_rows_to_rgba8(rgba.get(), raw.get(), rb, w, h, mode);
    const size_t pixels = size_t{w} * h;
    out.resize(old_size + pixels * 3);
    uint8_t* dst = out.data() + old_size;
    for (size_t i = 0; i < pixels; ++i) std::memcpy(dst + 3 * i, rgba.get() + 4 * i, 3);
    return success;
}

}  // namespace

unsigned decode_png_bytes(std::vector<uint8_t>& out, unsigned* width, unsigned* height, State& state,
                          const std::vector<uint8_t>& in) {
    // Allocation failures end here as a code; nothing is thrown to the caller.
    const size_t old_size = out.size();
    try {
        state.status = decode(out, width, height, state, in);
    } catch (const std::bad_alloc&) {
        if (out.size() > old_size) out.resize(old_size);
        state.status = out_of_memory;
    }
    return state.status;
}

}  // namespace tolvar
