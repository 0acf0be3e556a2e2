#include "core/png/png_memory_estimate.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/codec/byte_order.h"
#include "core/codec/color_mode.h"
#include "core/codec/png_chunk_io.h"
#include "core/codec/png_decode.h"

namespace tolvar {

namespace {

// Chunk headers looked at before the image data: acTL comes early, and a
// file that puts more chunks first is no animation worth a closer look.
constexpr int max_chunks_before_data = 64;

// Bytes per pixel beyond the file and its scanlines, by level, from max
// RSS of the engine on synthetic photographs of 3 and 12 million pixels
// (RGB and RGBA, two worker threads), rounded up by a fifth:
//   lossless    level 0: 9-11, level 2: 12-14, level 4: 34 (RGBA 14 at 2)
//   automatic   level 0: 4,    level 2: 4,     level 4: 75
// The automatic mode may still settle on lossless work, so it never counts
// less than the lossless search of its level. Levels 1 and 3 were not
// measured and take their upper neighbour.
constexpr uint64_t lossless_bytes_per_pixel[5] = {14, 17, 17, 42, 42};
constexpr uint64_t automatic_bytes_per_pixel[5] = {14, 17, 17, 90, 90};
// An animation holds, per stacked pixel, the composed input canvases (kept
// for the result check and the lossless second try), the tall image, the
// split frames, and the model and the read-back canvases of the check: at
// least this many bytes whatever the level.
constexpr uint64_t animation_bytes_per_pixel = 28;
// The whole file is read into memory and its inflated scanlines are held
// once while decoding.
constexpr uint64_t file_copies = 2;
constexpr uint64_t scanline_copies = 1;
// Code, libraries and thread stacks of a running file.
constexpr uint64_t base_bytes = 16ull << 20;

// Channels of the header's colour type; an invalid type (refused later by
// the decoder) is counted as the widest.
uint64_t channels_of(uint8_t color_type) {
    const unsigned channels = channel_count(color_type);
    return channels != 0 ? channels : 4;
}

// The acTL frame count, when it comes before the first IDAT.
uint32_t frame_count_before_data(int fd, uint64_t file_size) {
    uint64_t pos = 33;
    for (int seen = 0; seen < max_chunks_before_data && pos + 8 <= file_size; ++seen) {
        // The frame's length and type, and the first field of its data.
        uint8_t head[12];
        if (::pread(fd, head, sizeof head, static_cast<off_t>(pos)) < 12) break;
        PngChunk chunk;
        PngChunkWalk(head, sizeof head, 0).next(&chunk);
        if (chunk.is("IDAT")) break;
        if (chunk.is("acTL")) return std::max<uint32_t>(1, read_be32(chunk.data));
        pos += uint64_t{chunk.length} + chunk_frame_bytes;
    }
    return 1;
}

}  // namespace

PngHeaderFacts read_png_header_facts(int fd, uint64_t file_size) {
    PngHeaderFacts facts;
    uint8_t head[33];
    if (::pread(fd, head, sizeof head, 0) < static_cast<ssize_t>(sizeof head)) return facts;
    if (std::memcmp(head, png_signature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return facts;
    facts.width = read_be32(head + 16);
    facts.height = read_be32(head + 20);
    facts.bit_depth = head[24];
    facts.color_type = head[25];
    facts.interlace = head[28];
    facts.valid = facts.width != 0 && facts.height != 0 && facts.bit_depth != 0 && facts.bit_depth <= 16;
    facts.frame_count = frame_count_before_data(fd, file_size);
    return facts;
}

uint64_t png_peak_memory(const PngHeaderFacts& facts, uint64_t file_size, const ImageJob& job) {
    const uint64_t reading = base_bytes + file_copies * file_size;
    const uint64_t pixels = uint64_t{facts.width} * facts.height;
    // The decoder refuses these at once, before it allocates for them.
    if (!facts.valid || pixels > max_image_pixels) return reading;
    // An animation is worked on with all frames stacked into one image.
    const uint64_t worked_pixels = std::min(pixels * facts.frame_count, max_image_pixels);
    const uint64_t row_bytes =
        (uint64_t{facts.width} * channels_of(facts.color_type) * facts.bit_depth + 7) / 8 + 1;
    // Interlaced data is inflated pass by pass and then put together.
    const uint64_t scanlines = row_bytes * facts.height * (facts.interlace ? 2 : 1);
    // Without a level the lossless search works like level 4, and the
    // automatic mode like level 2 (measured alike).
    const unsigned unset_level = job.options.png_mode == PngMode::lossless ? 4 : 2;
    const unsigned level = job.options.png_level > 4 ? unset_level : job.options.png_level;
    uint64_t per_pixel = job.options.png_mode == PngMode::lossless ? lossless_bytes_per_pixel[level]
                                                                   : automatic_bytes_per_pixel[level];
    if (facts.frame_count > 1) per_pixel = std::max(per_pixel, animation_bytes_per_pixel);
    return reading + scanline_copies * scanlines + per_pixel * worked_pixels;
}

uint64_t estimate_png_memory(int fd, uint64_t file_size, const ImageJob& job) {
    return png_peak_memory(read_png_header_facts(fd, file_size), file_size, job);
}

}  // namespace tolvar
