/*
 * Builds a PNG file from RGBA pixels. encode() chooses the output mode or takes the given one,
 * checks it, converts the pixels to rows of that mode, filters and compresses them, and wraps the
 * result in chunks. The file is assembled in a local vector that joins the caller's output in the
 * last step, so an early return leaves that output alone. choose_mode may also produce an altered
 * copy of the pixels, and the later steps then read that copy in place of the input.
 */
#include "core/codec/png_encode.h"

#include <algorithm>
#include <new>

#include "core/codec/adam7.h"
#include "core/codec/byte_order.h"
#include "core/codec/checked_math.h"
#include "core/codec/codec_status.h"
#include "core/codec/color_convert.h"
#include "core/codec/color_stats.h"
#include "core/codec/deflate/malloc_bytes.h"
#include "core/codec/filter_image.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/zlib_stream.h"

namespace tolvar {

namespace {

using namespace codec_status;

// Images of at most this many pixels never get a key color: the tRNS chunk
// would cost more than the alpha channel saves.
constexpr uint64_t key_min_pixels = 49;
// A palette must pay for itself: at 9 pixels or fewer the PLTE chunk costs
// more than the index bytes save, so tiny images keep their plain mode.
constexpr uint64_t palette_min_pixels = 9;

// The output mode chosen from the pixels. `work` receives a private copy of
// the pixels when the palette order needs to change hidden colors.
ColorMode choose_mode(const uint8_t* rgba, unsigned w, unsigned h, const PaletteOrder& order,
                      std::vector<uint8_t>* work) {
    const uint64_t pixels = uint64_t{w} * h;
    ColorStats stats;
    gather_color_stats(&stats, rgba, static_cast<size_t>(pixels));
    // A 7 x 7 image (49 pixels) is switched from a key to an alpha channel with 8-bit samples,
    // while one of 50 pixels keeps its key.
    if (stats.key && pixels <= key_min_pixels) {
        stats.alpha = true;
        stats.bits = 8;
    }
    ColorMode mode;
    mode.palette.clear();
    // A palette needs at least two pixels per colour: 16 colours in 4 x 4 pixels fail (16 < 32),
    // in 8 x 4 they pass. Palette entries hold 8-bit samples, so deeper colours are excluded.
    if (stats.color_count <= 256 && pixels >= 2 * uint64_t{stats.color_count} &&
        pixels > palette_min_pixels && stats.bits <= 8) {
        mode.color_type = 3;
        mode.bit_depth = palette_bit_depth(stats.color_count);
        for (unsigned i = 0; i < stats.color_count; ++i) {
            const uint8_t* e = stats.stats_palette + 4 * i;
            mode.add_palette_entry(e[0], e[1], e[2], e[3]);
        }
        // Some orders change the colours of transparent pixels. The caller's pixels are const, so
        // these orders edit a copy in `work`; encode() finds it non-empty and converts from it.
        if (rewrites_transparent_pixels(order.order)) {
            work->assign(rgba, rgba + pixels * 4);
            order_palette(&mode, order, work->data(), w, h);
        } else {
            order_palette(&mode, order, nullptr, w, h);
        }
        return mode;
    }
    return plain_color_mode(stats);
}

// Collects the filtered scanlines of the image in `filtered`. With Adam7 each non-empty pass is
// filtered as an image of its own, one after another into the same vector, which is the layout
// plan_scanlines in the decoder counts on.
unsigned filter_all(std::vector<uint8_t>& filtered, const uint8_t* rows, unsigned w, unsigned h,
                    const ColorMode& mode, const State& state, bool full_cleaning) {
    if (state.png_info.interlace_method == 0)
        return filter_image(filtered, rows, w, h, mode, state.settings, full_cleaning);
    const unsigned bpp = bits_per_pixel(mode);
    Adam7Pass passes[adam7_pass_count];
    if (!adam7_passes(w, h, bpp, passes)) return out_of_memory;
    size_t total = 0;
    for (const Adam7Pass& p : passes)
        if (!checked_add(total, p.padded_size, &total)) return out_of_memory;
    MallocBytes pass_buffer = allocate_bytes(total);
    if (!pass_buffer) return out_of_memory;
    uint8_t* pass_rows[adam7_pass_count];
    size_t offset = 0;
    for (int i = 0; i < adam7_pass_count; ++i) {
        // Pointers are set for empty passes too, since adam7_gather receives the whole array.
        pass_rows[i] = pass_buffer.get() + offset;
        offset += passes[i].padded_size;
    }
    adam7_gather(pass_rows, rows, w, h, bpp);
    for (int i = 0; i < adam7_pass_count; ++i) {
        // An empty pass has no scanlines and therefore no filter bytes either.
        if (passes[i].filtered_size == 0) continue;
        if (const unsigned code = filter_image(filtered, pass_rows[i], passes[i].width, passes[i].height,
                                               mode, state.settings, full_cleaning))
            return code;
    }
    return success;
}

// Appends what must precede the image data, in the order the format demands: signature, IHDR,
// PLTE, tRNS. The mode's palette and key have to be final by now.
void append_header_chunks(std::vector<uint8_t>& png, unsigned w, unsigned h, const ColorMode& mode,
                          unsigned interlace) {
    png.insert(png.end(), png_signature, png_signature + 8);
    uint8_t ihdr[13];
    write_be32(ihdr, w);
    write_be32(ihdr + 4, h);
    ihdr[8] = static_cast<uint8_t>(mode.bit_depth);
    ihdr[9] = static_cast<uint8_t>(mode.color_type);
    // Compression and filter method; the header reader accepts no value but 0 for either.
    ihdr[10] = 0;
    ihdr[11] = 0;
    ihdr[12] = static_cast<uint8_t>(interlace);
    append_chunk(png, "IHDR", ihdr, sizeof ihdr);

    if (mode.color_type == 3) {
        std::vector<uint8_t> plte, trns;
        // Counts the entries up to the last one that is not opaque. Alphas 255, 0, 255, 255 give
        // 2, so tRNS holds just 255 and 0, and a reader takes the missing entries as opaque. A
        // fully opaque palette gives 0 and no chunk.
        size_t last_translucent = 0;
        for (size_t i = 0; i < mode.palette_size; ++i) {
            plte.insert(plte.end(), &mode.palette[4 * i], &mode.palette[4 * i] + 3);
            trns.push_back(mode.palette[4 * i + 3]);
            if (mode.palette[4 * i + 3] != 255) last_translucent = i + 1;
        }
        append_chunk(png, "PLTE", plte.data(), plte.size());
        if (last_translucent) append_chunk(png, "tRNS", trns.data(), last_translucent);
    } else if (mode.key_defined && (mode.color_type == 0 || mode.color_type == 2)) {
        // Key samples are stored as 16 bits, high byte first, at every bit depth. Gray uses just
        // the first two bytes, so key_r has to hold the gray level.
        uint8_t key[6] = {uint8_t(mode.key_r >> 8), uint8_t(mode.key_r),      uint8_t(mode.key_g >> 8),
                          uint8_t(mode.key_g),      uint8_t(mode.key_b >> 8), uint8_t(mode.key_b)};
        append_chunk(png, "tRNS", key, mode.color_type == 0 ? 2 : 6);
    }
}

unsigned encode(std::vector<uint8_t>& out, const std::vector<uint8_t>& pixels, unsigned w, unsigned h,
                State& state, const PaletteOrder& order) {
    size_t pixel_bytes = 0;
    // The multiplication is checked first so that a wrapped size cannot pass the comparison. A
    // longer buffer is accepted and its tail ignored.
    if (!checked_mul(size_t{w} * h, 4, &pixel_bytes) || pixels.size() < pixel_bytes)
        return pixel_buffer_too_small;
    // A PNG cannot have an empty side; refuse instead of writing a broken file.
    if (w == 0 || h == 0) return zero_dimension;
    const PngInfo info = state.png_info;
    // Applies even when auto_color is about to replace this mode.
    if (info.color.color_type == 3 && (info.color.palette_size == 0 || info.color.palette_size > 256))
        return palette_size_invalid;

    std::vector<uint8_t> work;
    ColorMode mode;
    try {
        mode = state.settings.auto_color ? choose_mode(pixels.data(), w, h, order, &work) : info.color;
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    }
    // Recorded before the checks below, so the chosen mode can be read even when one of them
    // fails.
    state.png_info.encoded_color = mode;
    state.png_info.encoded_color_type = mode.color_type;

    if (state.settings.block_type > 2) return block_type_invalid;
    if (info.interlace_method > 1) return interlace_invalid;
    if (const unsigned code = check_color_pair(mode.color_type, mode.bit_depth)) return code;
    if (const unsigned code = check_color_pair(state.raw_mode.color_type, state.raw_mode.bit_depth))
        return code;
    // check_color_pair judges a type and depth in general; the conversion below starts from 8-bit
    // RGBA, so other input modes stop here.
    if (!(state.raw_mode == rgba8_mode())) return unsupported_target;
    if (mode.color_type == 3 && (mode.palette_size == 0 || mode.palette_size > 256))
        return palette_size_invalid;

    // Neither side is zero here, so a copy made by choose_mode has bytes in it, and an empty
    // `work` means no copy was made.
    const uint8_t* source = work.empty() ? pixels.data() : work.data();
    const unsigned bpp = bits_per_pixel(mode);
    size_t rb = 0, padded = 0;
    if (!row_bytes(w, bpp, &rb) || !checked_mul(rb, h, &padded)) return out_of_memory;
    MallocBytes converted;
    const uint8_t* rows = source;
    // Pixels already in the output mode are filtered straight from the source, which saves a
    // buffer of the image's size.
    if (!(mode == rgba8_mode())) {
        converted = allocate_bytes(padded);
        if (!converted) return out_of_memory;
        if (const unsigned code = convert_rgba8_rows(converted.get(), source, w, h, mode)) return code;
        rows = converted.get();
    }

    std::vector<uint8_t> png;
    try {
        std::vector<uint8_t> filtered;
        if (const unsigned code = filter_all(filtered, rows, w, h, mode, state, mode.color_type == 4))
            return code;
        // The filtered data replaces the converted rows, which are freed before compression.
        // `rows` may point into them and must not be used after this.
        converted.reset();
        std::vector<uint8_t> zlib;
        if (const unsigned code = build_zlib_stream(zlib, filtered.data(), filtered.size(), state.settings))
            return code;
        // Signature, IHDR, PLTE, tRNS and IEND take at most 8 + 25 + 780 + 268 + 12
        // bytes; every IDAT chunk adds 12.
        png.reserve(zlib.size() + 1100 + 12 * (zlib.size() / max_chunk_data + 1));
        append_header_chunks(png, w, h, mode, info.interlace_method);
        // One IDAT holds the whole stream unless it exceeds the longest chunk.
        for (size_t pos = 0; pos < zlib.size(); pos += max_chunk_data)
            append_chunk(png, "IDAT", zlib.data() + pos, std::min(max_chunk_data, zlib.size() - pos));
        append_chunk(png, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    }
    // The file is complete here. An empty `out` takes over the buffer without copying; otherwise
    // the file goes after the existing bytes.
    if (out.empty())
        out.swap(png);
    else
        out.insert(out.end(), png.begin(), png.end());
    return success;
}

}  // namespace

unsigned encode_png_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& pixels, unsigned width,
                          unsigned height, State& state, PaletteOrder order) {
    state.status = success;
    // Allocation failures end here as a code; nothing is thrown to the caller.
    try {
        state.status = encode(out, pixels, width, height, state, order);
    } catch (const std::bad_alloc&) {
        // Reached from allocations outside encode()'s own handlers, such as copying PngInfo or
        // growing a non-empty `out`.
        state.status = out_of_memory;
    }
    return state.status;
}

}  // namespace tolvar
