#include "core/codec/png_chunk_rules.h"

#include "core/codec/checksums.h"
#include "core/codec/codec_status.h"
#include "core/codec/color_mode.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_header.h"

namespace tolvar {

namespace {

using namespace codec_status;

constexpr unsigned palette_type = 3;
// Bytes per PLTE entry (red, green, blue).
constexpr uint32_t palette_entry_bytes = 3;

bool is_gray(unsigned color_type) {
    return color_type == 0 || color_type == 4;
}

bool has_alpha(unsigned color_type) {
    return color_type == 4 || color_type == 6;
}

// What the walk has met so far.
struct ChunkOrder {
    unsigned color_type = 0;
    unsigned bit_depth = 0;
    uint32_t palette_entries = 0;
    bool seen_palette = false;
    bool seen_transparency = false;
    bool in_image_data = false;     // the last chunk was IDAT
    bool after_image_data = false;  // an IDAT run began (and may have ended)
};

unsigned check_palette(const PngChunk& chunk, ChunkOrder& order) {
    if (order.seen_palette || order.seen_transparency || order.after_image_data) return chunk_out_of_place;
    if (is_gray(order.color_type)) return palette_invalid;
    // An empty palette gives a palette image no colours at all.
    if (chunk.length == 0) return order.color_type == palette_type ? palette_missing : palette_invalid;
    if (chunk.length % palette_entry_bytes != 0) return palette_invalid;
    const uint32_t entries = chunk.length / palette_entry_bytes;
    const uint32_t allowed = order.color_type == palette_type ? 1u << order.bit_depth : max_palette_entries;
    if (entries > allowed) return palette_too_large;
    order.seen_palette = true;
    order.palette_entries = entries;
    return success;
}

// A key colour of the wrong length is ignored, as libpng ignores it: the
// image is shown opaque either way, and the chunk is never copied.
unsigned check_transparency(const PngChunk& chunk, ChunkOrder& order) {
    if (has_alpha(order.color_type)) return transparency_with_alpha;
    if (order.seen_transparency || order.after_image_data) return chunk_out_of_place;
    order.seen_transparency = true;
    if (order.color_type != palette_type) return success;
    if (!order.seen_palette) return chunk_out_of_place;
    if (chunk.length == 0) return transparency_invalid;
    return chunk.length > order.palette_entries ? palette_too_large : success;
}

// The order rules for one chunk.
unsigned check_chunk(const PngChunk& chunk, ChunkOrder& order) {
    const bool image_data = chunk.is("IDAT");
    if (image_data && order.after_image_data && !order.in_image_data) return chunk_out_of_place;
    order.in_image_data = image_data;
    if (image_data) {
        if (order.color_type == palette_type && !order.seen_palette) return palette_missing;
        order.after_image_data = true;
        return success;
    }
    if (chunk.is("IHDR")) return chunk_out_of_place;
    if (chunk.is("PLTE")) return check_palette(chunk, order);
    if (chunk.is("tRNS")) return check_transparency(chunk, order);
    return success;
}

bool crc_checked(const PngChunk& chunk, CrcCheck crc) {
    if (crc == CrcCheck::every_chunk) return true;
    const bool critical = (chunk.type[0] & 0x20) == 0;
    return crc == CrcCheck::used_chunks && (critical || chunk.is("tRNS"));
}

}  // namespace

unsigned check_png_chunk_rules(const uint8_t* data, size_t size, unsigned color_type, unsigned bit_depth,
                               CrcCheck crc) {
    ChunkOrder order;
    order.color_type = color_type;
    order.bit_depth = bit_depth;
    PngChunkWalk walk(data, size, header_end);
    PngChunk chunk;
    while (walk.next(&chunk)) {
        if (!chunk.length_valid() || !chunk.fits() || !chunk.type_valid()) return success;
        if (crc_checked(chunk, crc) && crc32_of(chunk.type, size_t{chunk.length} + 4) != chunk.stored_crc())
            return crc_mismatch;
        if (chunk.is("IEND")) return success;
        if (const unsigned code = check_chunk(chunk, order)) return code;
    }
    return success;
}

}  // namespace tolvar
