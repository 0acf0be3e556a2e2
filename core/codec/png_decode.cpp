/*
 * Turns a PNG held in memory into pixels appended to the caller's vector. decode() runs its steps
 * in a fixed order: header, chunk rules, chunk collection, size planning, then inflating and
 * unfiltering; the first non-zero code ends it. State carries the header fields, palette and
 * colour key from the early steps to the later ones, so planning and conversion depend on
 * read_chunks having filled it. After planning, an RGBA file may be finished inside the output
 * vector, while the rest go through a separate row buffer and are then converted or repacked.
 */
#include "core/codec/png_decode.h"

#include <cstring>
#include <new>

#include "core/codec/adam7.h"
#include "core/codec/byte_order.h"
#include "core/codec/checked_math.h"
#include "core/codec/codec_status.h"
#include "core/codec/color_convert.h"
#include "core/codec/deflate/malloc_bytes.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_chunk_rules.h"
#include "core/codec/png_header.h"
#include "core/codec/scanline_filter.h"
#include "core/codec/zlib_stream.h"

namespace tolvar {

namespace {

using namespace codec_status;

// Walks the chunks after IHDR up to IEND, collecting the image data, the
// palette, the transparency and (when asked) the unknown chunks. The chunk
// rules (CRCs, order, lengths) were checked before.
unsigned read_chunks(State& state, const uint8_t* data, size_t size, std::vector<uint8_t>* idat) {
    PngInfo& info = state.png_info;
    ColorMode& color = info.color;
    unsigned position = unknown_before_palette;
    PngChunkWalk walk(data, size, header_end);
    PngChunk chunk;
    for (;;) {
        // Running out of file before IEND is an error; the only success exit of this loop is the
        // IEND branch.
        if (!walk.next(&chunk) || chunk.remaining < chunk_frame_bytes) return chunk_frame_past_end;
        if (!chunk.length_valid()) return chunk_length_top_bit;
        if (!chunk.fits()) return chunk_data_past_end;
        if (!chunk.type_valid()) return bad_chunk_type;
        const uint32_t length = chunk.length;
        const uint8_t* type = chunk.type;
        const uint8_t* body = chunk.data;

        if (chunk.is("IDAT")) {
            // Without a palette every pixel's colour would be made up.
            if (color.color_type == 3 && color.palette_size == 0) return palette_missing;
            // The IDAT bodies are joined because together they form one zlib stream, which may be
            // split at any byte.
            idat->insert(idat->end(), body, body + length);
            position = unknown_after_image_data;
        } else if (chunk.is("IEND")) {
            return success;
        } else if (chunk.is("PLTE")) {
            const size_t entries = length / 3;
            if (entries > max_palette_entries) return palette_too_large;
            // The new palette starts opaque; a tRNS chunk, which comes after PLTE, then overwrites
            // the alpha bytes.
            color.clear_palette();
            for (size_t i = 0; i < entries; ++i)
                color.add_palette_entry(body[3 * i], body[3 * i + 1], body[3 * i + 2], 255);
            position = unknown_before_image_data;
        } else if (chunk.is("tRNS")) {
            if (color.color_type == 3) {
                // This bound keeps the writes inside the palette. A shorter tRNS is allowed: with
                // 4 entries and 2 bytes, palette[3] and palette[7] change and the last two entries
                // keep alpha 255.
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
            // Bit 0x20 is the lower-case bit of the first type letter, and an upper-case letter
            // marks a chunk a decoder must understand. 'I' is 0x49, so the bit is clear; 't' is
            // 0x74, so it is set.
            if ((type[0] & 0x20) == 0) return unknown_critical_chunk;
            if (state.decoder.keep_unknown_chunks) {
                std::vector<uint8_t>& keep = info.unknown_chunks[position];
                size_t grown;
                // The 12 bytes are the length, type and CRC fields around the data. The sum is
                // just an overflow test; the insert below sizes the vector itself.
                if (!checked_add(keep.size(), size_t{length} + 12, &grown)) return unknown_chunk_overflow;
                keep.insert(keep.end(), data + chunk.offset, data + chunk.frame_end());
            }
        }
    }
}

// Drops the bit padding at the end of each row of sub-byte images so that
// rows follow each other without gaps.
void pack_rows(uint8_t* out, const uint8_t* in, size_t row_bytes, unsigned width, unsigned height,
               unsigned bpp) {
    const size_t row_bits = size_t{width} * bpp;
    // Rows that end on a byte boundary have no padding to drop, so one copy is enough.
    if (row_bits % 8 == 0) {
        std::memcpy(out, in, row_bytes * height);
        return;
    }
    // Bits are ORed in below, so the target must start at zero; this also leaves the spare bits of
    // the last byte zero.
    std::memset(out, 0, (row_bits * height + 7) / 8);
    // out_bit runs on across rows while b restarts. Three pixels of 2 bits give row_bits 6, so the
    // second row starts at bit 6 of the first output byte and its third bit lands in the next
    // byte.
    size_t out_bit = 0;
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* row = in + y * row_bytes;
        for (size_t b = 0; b < row_bits; ++b, ++out_bit)
            if ((row[b >> 3] >> (7 - (b & 7))) & 1)
                out[out_bit >> 3] |= static_cast<uint8_t>(0x80 >> (out_bit & 7));
    }
}

// The sizes of the image's filtered scanlines: bytes per row, the inflated
// size the file must give, and the size of its rows padded to whole bytes.
struct ScanlineLayout {
    unsigned width = 0, height = 0, bpp = 0;
    bool interlaced = false;
    // row_bytes and padded leave out the filter type byte in front of a scanline; expected counts
    // it. For interlaced images expected is a running sum, so it has to start at zero.
    size_t row_bytes = 0, expected = 0, padded = 0;
    size_t byte_width = 1;  // distance to the byte a filter compares with
    Adam7Pass passes[adam7_pass_count];
};

// Fills the layout from the header fields and reports sizes that overflow as image_too_large. A 10
// x 4 image of 8-bit RGB gets bpp 24, byte_width 3, row_bytes 30, padded 120 and expected 4 * 31 =
// 124.
unsigned plan_scanlines(unsigned w, unsigned h, const State& state, ScanlineLayout* layout) {
    layout->width = w;
    layout->height = h;
    layout->bpp = bits_per_pixel(state.png_info.color);
    layout->interlaced = state.png_info.interlace_method == 1;
    // Filters work on bytes, not pixels: below 8 bits per pixel they compare with the byte
    // directly before, while 16-bit RGBA (bpp 64) looks back 8.
    layout->byte_width = layout->bpp >= 8 ? layout->bpp / 8 : 1;
    if (!row_bytes(w, layout->bpp, &layout->row_bytes) || !checked_mul(layout->row_bytes, h, &layout->padded))
        return image_too_large;
    if (!layout->interlaced)
        return checked_mul(h, layout->row_bytes + 1, &layout->expected) ? 0 : image_too_large;
    if (!adam7_passes(w, h, layout->bpp, layout->passes)) return image_too_large;
    // Each pass is filtered as a small image of its own, so the total comes from the passes and
    // not from the full rows.
    for (const Adam7Pass& p : layout->passes)
        if (!checked_add(layout->expected, p.filtered_size, &layout->expected)) return image_too_large;
    return 0;
}

// The common case: a non-interlaced 8-bit RGBA file is inflated straight
// into the caller's vector and unfiltered there, in place.
unsigned decode_rgba_in_place(std::vector<uint8_t>& out, const std::vector<uint8_t>& idat,
                              const ScanlineLayout& layout, const State& state) {
    // Bytes before old_size belong to the caller and must survive a failure.
    const size_t old_size = out.size();
    size_t total = 0, inflated = 0;
    if (!checked_add(old_size, layout.expected, &total)) return image_too_large;
    try {
        // The filter bytes need room for a while as well: a 2 x 2 image takes 18 bytes here and
        // keeps 16 at the end.
        out.resize(total);
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    }
    // Taken after the resize, which may have moved the buffer.
    uint8_t* dest = out.data() + old_size;
    unsigned code = inflate_zlib_stream_into(idat.data(), idat.size(), dest, layout.expected,
                                             state.decoder.skip_adler_check, &inflated);
    if (!code && inflated != layout.expected) code = inflated_size_wrong;
    // Source and destination can be the same because an unfiltered row is one byte shorter than
    // its filtered form, so writing stays behind reading.
    if (!code) code = unfilter_rows(dest, dest, layout.row_bytes, layout.height, layout.byte_width);
    // Drops the one surplus byte per row on success, or goes back to the caller's old contents on
    // failure.
    out.resize(code ? old_size : old_size + layout.padded);
    return code;
}

// Unfilters the seven passes and scatters them into whole rows.
unsigned reconstruct_interlaced(InflateOutput& filtered, const ScanlineLayout& layout, MallocBytes* raw) {
    *raw = allocate_bytes(layout.padded);
    if (!*raw) return out_of_memory;
    // Pass rows are padded to whole bytes each, so together they may need
    // more room than the full image.
    size_t pass_total = 0;
    for (const Adam7Pass& p : layout.passes)
        if (!checked_add(pass_total, p.padded_size, &pass_total)) return image_too_large;
    MallocBytes pass_buffer = allocate_bytes(pass_total);
    if (!pass_buffer) return out_of_memory;
    const uint8_t* pass_rows[adam7_pass_count];
    size_t in_offset = 0, out_offset = 0;
    for (int i = 0; i < adam7_pass_count; ++i) {
        const Adam7Pass& pass = layout.passes[i];
        // Set before the skip below so that adam7_scatter gets a defined pointer for an empty pass
        // too.
        pass_rows[i] = pass_buffer.get() + out_offset;
        if (pass.filtered_size == 0) continue;
        if (const unsigned code =
                unfilter_rows(pass_buffer.get() + out_offset, filtered.data.get() + in_offset, pass.row_bytes,
                              pass.height, layout.byte_width))
            return code;
        // The offsets drift apart by one filter byte per row: a pass of 3 rows of 4 bytes moves
        // in_offset by 15 and out_offset by 12.
        in_offset += pass.filtered_size;
        out_offset += pass.padded_size;
    }
    adam7_scatter(raw->get(), pass_rows, layout.width, layout.height, layout.bpp);
    filtered.data.reset();
    return 0;
}

// Inflates the image data and unfilters it into rows padded to whole bytes.
unsigned reconstruct_rows(std::vector<uint8_t>& idat, const ScanlineLayout& layout, const State& state,
                          MallocBytes* raw) {
    InflateOutput filtered;
    if (const unsigned code = inflate_zlib_stream(idat.data(), idat.size(), layout.expected,
                                                  state.decoder.skip_adler_check, &filtered))
        return code;
    // Swapping with a temporary gives back the memory of the compressed data before the rows are
    // rebuilt; clear() would keep the capacity. The caller's idat is empty from here on.
    std::vector<uint8_t>().swap(idat);
    // unfilter_rows is told row sizes and counts, not how many bytes were inflated, so this check
    // is what keeps it within the data.
    if (filtered.size != layout.expected) return inflated_size_wrong;
    if (layout.interlaced) return reconstruct_interlaced(filtered, layout, raw);
    if (const unsigned code = unfilter_rows(filtered.data.get(), filtered.data.get(), layout.row_bytes,
                                            layout.height, layout.byte_width))
        return code;
    *raw = std::move(filtered.data);
    return 0;
}

// Appends the rows to `out` in the file's own mode, packed without row
// padding, or converted to 8-bit RGBA or RGB.
unsigned deliver_pixels(std::vector<uint8_t>& out, const uint8_t* raw, const ScanlineLayout& layout,
                        State& state) {
    const ColorMode& mode = state.png_info.color;
    const unsigned w = layout.width, h = layout.height;
    const size_t old_size = out.size();
    if (!state.decoder.convert_to_raw || mode == state.raw_mode) {
        // Tells the caller which mode the delivered pixels are in.
        if (!state.decoder.convert_to_raw) state.raw_mode = mode;
        // Rows share bytes here, so the bits are rounded up once for the whole image: 3 x 4 pixels
        // of 2 bits are 24 bits, thus 3 bytes, where padded rows take 4.
        const size_t packed = (size_t{w} * layout.bpp * h + 7) / 8;
        out.resize(old_size + packed);
        pack_rows(out.data() + old_size, raw, layout.row_bytes, w, h, layout.bpp);
        return success;
    }
    const ColorMode& target = state.raw_mode;
    const bool to_rgba8 = target == rgba8_mode();
    const bool rgb8_target = target.color_type == 2 && target.bit_depth == 8;
    // Only 8-bit RGBA and 8-bit RGB are produced from another mode.
    if (!to_rgba8 && !rgb8_target) return unsupported_target;
    size_t pixel_bytes;
    // An RGB target needs four bytes per pixel too, since its pixels pass through an RGBA buffer.
    // The check also covers the smaller pixels * 3 below.
    if (!checked_mul(size_t{w} * h, 4, &pixel_bytes)) return image_too_large;
    if (to_rgba8) {
        out.resize(old_size + pixel_bytes);
        convert_rows_to_rgba8(out.data() + old_size, raw, layout.row_bytes, w, h, mode);
        return success;
    }
    MallocBytes rgba = allocate_bytes(pixel_bytes);
    if (!rgba) return out_of_memory;
    convert_rows_to_rgba8(rgba.get(), raw, layout.row_bytes, w, h, mode);
    const size_t pixels = size_t{w} * h;
    out.resize(old_size + pixels * 3);
    uint8_t* dst = out.data() + old_size;
    for (size_t i = 0; i < pixels; ++i) std::memcpy(dst + 3 * i, rgba.get() + 4 * i, 3);
    return success;
}

unsigned decode(std::vector<uint8_t>& out, unsigned* width, unsigned* height, State& state,
                const std::vector<uint8_t>& in) {
    unsigned w = 0, h = 0;
    if (const unsigned code = inspect_png_header(&w, &h, state, in.data(), in.size())) return code;
    if (width) *width = w;
    if (height) *height = h;
    // Tested before anything is allocated by the header's size. The product is formed in 64 bits
    // because two 32-bit sides can overflow 32.
    if (uint64_t{w} * h > max_image_pixels) return image_too_large;

    const ColorMode& header = state.png_info.color;
    // Skipping wins over the other setting. Kept unknown chunks are copied out whole, so in that
    // case every CRC has to be right.
    const CrcCheck crc = state.decoder.skip_crc_check        ? CrcCheck::none
                         : state.decoder.keep_unknown_chunks ? CrcCheck::every_chunk
                                                             : CrcCheck::used_chunks;
    if (const unsigned code =
            check_png_chunk_rules(in.data(), in.size(), header.color_type, header.bit_depth, crc))
        return code;
    std::vector<uint8_t> idat;
    if (const unsigned code = read_chunks(state, in.data(), in.size(), &idat)) return code;
    ScanlineLayout layout;
    if (const unsigned code = plan_scanlines(w, h, state, &layout)) return code;

    // The same object as `header`, now with the palette and key that read_chunks added.
    const ColorMode& mode = state.png_info.color;
    const bool to_rgba8 = state.decoder.convert_to_raw && state.raw_mode == rgba8_mode();
    // The in-place route grows the caller's vector to a size claimed by the header, so it is taken
    // only if that much could come out of this amount of compressed data. Otherwise the general
    // route below is used.
    if (to_rgba8 && !layout.interlaced && mode == state.raw_mode &&
        layout.expected <= inflate_output_bound(idat.size()))
        return decode_rgba_in_place(out, idat, layout, state);

    MallocBytes raw;
    if (const unsigned code = reconstruct_rows(idat, layout, state, &raw)) return code;
    // An index without a palette entry has no colour, so the file is refused before `out` is
    // touched.
    if (mode.color_type == 3 && !palette_indices_fit(raw.get(), layout.row_bytes, w, h, mode))
        return palette_index_past_end;
    return deliver_pixels(out, raw.get(), layout, state);
}

}  // namespace

unsigned decode_png_bytes(std::vector<uint8_t>& out, unsigned* width, unsigned* height, State& state,
                          const std::vector<uint8_t>& in) {
    // Allocation failures end here as a code; nothing is thrown to the caller.
    const size_t old_size = out.size();
    try {
        state.status = decode(out, width, height, state, in);
    } catch (const std::bad_alloc&) {
        // Removes a partly filled tail; shrinking needs no allocation, so it does not fail in
        // turn.
        if (out.size() > old_size) out.resize(old_size);
        state.status = out_of_memory;
    }
    return state.status;
}

}  // namespace tolvar
