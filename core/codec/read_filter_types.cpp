/*
 * Recovers the filter type bytes of an existing PNG by inflating its image data and picking the
 * byte in front of each scanline it needs, without unfiltering anything. The header gives the
 * sizes, from which the expected length and the positions of those bytes follow. For Adam7 files
 * the types come from the last two passes. Problems are reported through `failed`.
 */
#include "core/codec/read_filter_types.h"

#include <new>

#include "core/codec/adam7.h"
#include "core/codec/byte_order.h"
#include "core/codec/checked_math.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_header.h"
#include "core/codec/png_state.h"
#include "core/codec/zlib_stream.h"

namespace tolvar {

namespace {

// Concatenated IDAT data; the walk ends at a malformed type, at a chunk that
// runs past the input, or at the end.
std::vector<uint8_t> collect_image_data(const std::vector<uint8_t>& png) {
    std::vector<uint8_t> idat;
    PngChunkWalk walk(png);
    PngChunk chunk;
    while (walk.next(&chunk) && chunk.fits() && chunk.type_valid())
        if (chunk.is("IDAT")) idat.insert(idat.end(), chunk.data, chunk.data + chunk.length);
    return idat;
}

void read_types(const std::vector<uint8_t>& png, unsigned height, std::vector<uint8_t>& list, bool& failed) {
    State state;
    unsigned w = 0, h = 0;
    if (inspect_png_header(&w, &h, state, png.data(), png.size()) != 0) {
        failed = true;
        list.clear();
        return;
    }
    const unsigned bpp = bits_per_pixel(state.png_info.color);
    const bool interlaced = state.png_info.interlace_method == 1;
    Adam7Pass passes[adam7_pass_count];
    size_t rb = 0, expected = 0;
    bool sizes_ok = row_bytes(w, bpp, &rb);
    if (interlaced) {
        sizes_ok = sizes_ok && adam7_passes(w, h, bpp, passes);
        for (int i = 0; sizes_ok && i < adam7_pass_count; ++i)
            sizes_ok = checked_add(expected, passes[i].filtered_size, &expected);
    } else {
        sizes_ok = sizes_ok && checked_mul(h, rb + 1, &expected);
    }
    const std::vector<uint8_t> idat = collect_image_data(png);
    InflateOutput data;
    // The length test keeps the indexing below inside the inflated data. Passing false leaves the
    // Adler-32 check on.
    if (!sizes_ok || inflate_zlib_stream(idat.data(), idat.size(), expected, false, &data) != 0 ||
        data.size < expected) {
        failed = true;
        return;
    }

    if (!interlaced) {
        list.resize(h);
        // A scanline takes rb + 1 bytes with its type first: with rb 30, row 2 has it at byte 62.
        for (unsigned y = 0; y < h; ++y) list[y] = data.data[size_t{y} * (rb + 1)];
        return;
    }
    size_t offset[adam7_pass_count] = {};
    for (int i = 1; i < adam7_pass_count; ++i) offset[i] = offset[i - 1] + passes[i - 1].filtered_size;
    auto pass_row_type = [&](int pass, unsigned row) -> uint8_t {
        const Adam7Pass& p = passes[pass];
        // A pass without this row has no type byte, as pass 5 of an image one pixel wide; 0 means
        // unfiltered.
        if (p.filtered_size == 0 || row >= p.height) return 0;
        return data.data[offset[pass] + size_t{row} * (p.row_bytes + 1)];
    };
    // Pass index 5 lies on the even rows and index 6 on the odd ones: row 4 reads row 2 of pass 5,
    // and row 5 reads row 2 of pass 6.
    for (unsigned i = 0; i < height; ++i) list.push_back(pass_row_type(i % 2 ? 6 : 5, i / 2));
}

}  // namespace

void read_filter_types(const std::vector<uint8_t>& png, unsigned height, std::vector<uint8_t>& list,
                       bool& failed) {
    failed = false;
    try {
        read_types(png, height, list, failed);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
}

}  // namespace tolvar
